/*
 * Hands both forms of the rename to one exclusive system call, so no other process can create the
 * target between the check and the move.
 */
#include "platform/rename_noreplace.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace lumvale::platform {

int rename_noreplace_at(int dir_fd, const std::string& from, const std::string& to) {
#if defined(__APPLE__)
    if (::renameatx_np(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_EXCL) == 0) return 0;
#else
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
#endif
    // Read straight after the failed call, before anything else can change errno.
    return errno;
}

// AT_FDCWD makes relative paths start at the current directory.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
    if (::renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) == 0) return 0;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
#endif
    return errno;
}

}  // namespace lumvale::platform
