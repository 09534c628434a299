// A file that names the process running a role, so other processes can find
// it (the tray finds the window this way).
//
// The file holds the process id as decimal digits without a line end. It is
// written atomically, so a reader never sees half an id.
#pragma once

#include <filesystem>
#include <optional>

namespace lumvale::platform {

// Writes this process's id to `path`. False when that fails (the caller
// ignores it: the file only helps others find us).
bool write_pid_file(const std::filesystem::path& path);

// The id in `path`, or nothing when the file is missing or holds anything
// but decimal digits.
std::optional<long> read_pid_file(const std::filesystem::path& path);

// Removes `path` when it still names this process. A second process of the
// same role overwrites the file; the first one leaving must not delete the
// file that now points at the second. Never fails.
void remove_pid_file_if_ours(const std::filesystem::path& path);

// Arranges for remove_pid_file_if_ours(path) when the process exits
// normally (return from main or exit()). One path per process; a later call
// replaces the earlier path.
void remove_pid_file_at_exit(const std::filesystem::path& path);

}  // namespace lumvale::platform
