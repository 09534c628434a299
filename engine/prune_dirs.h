#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

// Removes the folders above a removed file while they are empty, moving up
// one level at a time; stops at the first folder that is not empty, at the
// first error, or at the sync root, which is never removed.
void prune_empty_dirs(const std::filesystem::path& root, const std::string& relpath);

}  // namespace lumvale
