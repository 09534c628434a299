/*
 * Maps each step of an atomic write to a POSIX call, handing errno back as a value except in
 * write_all, which throws, and in remove and sync_folder, which ignore failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_write_sys.h"
#include "base/errors.h"

namespace lumvale::atomic_write_sys {

int create(const std::filesystem::path& path, bool exclusive, bool owner_only, int* fd) {
    // O_TRUNC empties a reused fixed name, so old bytes cannot trail shorter new content.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC;
    if (exclusive) flags |= O_EXCL;
    *fd = ::open(path.c_str(), flags, owner_only ? 0600 : 0666);
    return *fd < 0 ? errno : 0;
}

int narrow_to_owner(int fd) { return ::fchmod(fd, 0600) == 0 ? 0 : errno; }

void write_all(int fd, std::string_view data, const std::string& name) {
    const char* p = data.data();
    std::size_t left = data.size();
    // write may take less than asked: if 4 of 10 bytes go, p moves on by 4 and the loop offers the
    // other 6.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_io_error("write", name, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int flush(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void sync_folder(const std::filesystem::path& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace lumvale::atomic_write_sys
