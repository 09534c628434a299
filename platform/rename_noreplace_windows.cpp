/*
 * Moves with MoveFileExW and turns the Windows error into the errno values that callers compare
 * with on every system.
 */
#include "platform/rename_noreplace.h"

#include <windows.h>

#include <cerrno>

namespace lumvale::platform {

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    // Read directly after the failed move, since a later system call may overwrite it.
    switch (::GetLastError()) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        // Other failures all become EIO, so callers cannot tell them apart.
        default:
            return EIO;
    }
}

}  // namespace lumvale::platform
