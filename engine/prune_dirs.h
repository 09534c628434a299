#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

class RootDir;

// Removes the folders above a removed file while they are empty, moving up
// one level at a time; stops at the first folder that is not empty, at the
// first error (a folder on the way that is a link included), or at the sync
// root, which is never removed. relpath is in its on-disk spelling.
void prune_empty_dirs(const RootDir& root, const std::string& relpath);
void prune_empty_dirs(const std::filesystem::path& root, const std::string& relpath);

}  // namespace lumvale
