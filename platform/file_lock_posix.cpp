/*
 * Locks a file with flock, which ties the lock to the open file description. Each attempt
 * therefore opens the file anew, and a FileLock owns that descriptor until its destructor unlocks
 * and closes it.
 */
#ifndef _WIN32

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace lumvale::platform {

namespace {

int open_lock_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_io_error("open lock", path.string(), errno);
    return fd;
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path) {
    int fd = open_lock_file(path);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw_io_error("lock", path.string(), err);
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
    int fd = open_lock_file(path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another holder has the lock, an expected answer and not an error.
        if (err == EWOULDBLOCK) return std::nullopt;
        throw_io_error("lock", path.string(), err);
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    // A moved-from lock holds -1 and must not release what its successor owns.
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace lumvale::platform

#endif
