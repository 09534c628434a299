// Renaming without replacing: the move happens only when nothing has the
// new name, decided by the file system in one step, so a file that appears
// meanwhile is never overwritten.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale::platform {

// 0 once renamed; EEXIST when `to` exists (nothing changed); another errno
// value when the rename failed.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

#ifndef _WIN32
// The same inside one open folder: both names relative to `dir_fd`.
int rename_noreplace_at(int dir_fd, const std::string& from, const std::string& to);
#endif

}  // namespace lumvale::platform
