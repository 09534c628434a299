// The Windows lock: a one-byte region lock far past any content. Windows
// enforces region locks on reads and writes through other handles, and the
// tray writes its id into its lock file for others to read, so the locked
// byte must be one nobody ever reads or writes.
#include "platform/file_lock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/errors.h"
#include "platform/wide_text.h"

namespace lumvale::platform {

namespace {

constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFE;
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

std::string text_of(const std::filesystem::path& path) { return narrow(path.native()); }

int open_lock_file(const std::filesystem::path& path) {
    // Shared for reading and writing (the default of _wopen): only the lock excludes.
    int fd = ::_wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) throw_io_error("open lock", text_of(path), errno);
    return fd;
}

// True once locked; false when held elsewhere and `wait` is false.
bool lock_region(int fd, bool wait, const std::filesystem::path& path) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = LOCK_OFFSET_LOW;
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(handle, flags, 0, 1, 0, &at)) return true;
    DWORD error = ::GetLastError();
    if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return false;
    ::_close(fd);
    throw_io_error("lock", text_of(path), EIO);
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path) {
    int fd = open_lock_file(path);
    lock_region(fd, true, path);
    return FileLock(fd);
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
    int fd = open_lock_file(path);
    if (!lock_region(fd, false, path)) {
        ::_close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    OVERLAPPED at{};
    at.Offset = LOCK_OFFSET_LOW;
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    ::UnlockFileEx(handle, 0, 1, 0, &at);
    ::_close(fd_);
}

}  // namespace lumvale::platform
