// Folders and files only their owner may read: the sync state, the journal,
// the logs. Whatever the umask, they are made 0700 and 0600, and ones an
// older version left wider are narrowed when they are next opened.
#pragma once

#include <filesystem>

namespace lumvale {

// Creates `dir` (and any missing parents, those with the usual mode) and makes
// `dir` itself 0700. An IoError when it cannot be created or narrowed.
void ensure_owner_only_folder(const std::filesystem::path& dir);

// open(2) of `path` with O_CREAT | O_CLOEXEC added to `flags`, mode 0600; an
// existing file with group or other bits set is narrowed to 0600. The
// descriptor, or -1 with errno set.
int open_owner_only_file(const std::filesystem::path& path, int flags);

}  // namespace lumvale
