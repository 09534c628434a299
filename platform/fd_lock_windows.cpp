#include "platform/fd_lock.h"

#include <windows.h>
#include <io.h>
#include <sys/locking.h>

#include <cerrno>

namespace lumvale::platform {

namespace {

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_LOCKED:
            return ENOLCK;
        default:
            return EIO;
    }
}

}  // namespace

int lock_fd(int fd, FdLock op) {
    if (op == FdLock::exclusive_now) {
        // _locking locks from the current position: the first byte it is.
        const long pos = ::_lseek(fd, 0, SEEK_CUR);
        if (pos < 0 || ::_lseek(fd, 0, SEEK_SET) < 0) return errno ? errno : EBADF;
        const int rc = ::_locking(fd, _LK_NBLCK, 1);
        const int err = errno;
        ::_lseek(fd, pos, SEEK_SET);
        if (rc == 0) return 0;
        // A refusal is a lock held elsewhere; some runtimes leave errno unset for it.
        return err == EACCES || err == EDEADLOCK || err == 0 ? EWOULDBLOCK : err;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    OVERLAPPED at{};  // offset 0: the first byte
    if (op == FdLock::unlock) return ::UnlockFileEx(handle, 0, 1, 0, &at) ? 0 : errno_of(::GetLastError());
    const DWORD flags = op == FdLock::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    return ::LockFileEx(handle, flags, 0, 1, 0, &at) ? 0 : errno_of(::GetLastError());
}

}  // namespace lumvale::platform
