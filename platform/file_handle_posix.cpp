/*
 * Streams a file through a POSIX descriptor. The constructor opens it, reads, writes and cuts
 * share its kernel file position, and close() or the destructor gives it up. Failed calls become
 * IoError, except in the destructor, which reports nothing.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errors.h"

namespace lumvale::platform {

FileHandle::FileHandle(const std::filesystem::path& path, Mode mode) : name_(path.string()) {
    switch (mode) {
        case Mode::read: fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
        case Mode::update: fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC); break;
        case Mode::create: fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); break;
    }
    if (fd_ < 0) throw_io_error("open", name_, errno);
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileHandle::read_some(char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // EINTR means a signal arrived before any byte was read, so the loop asks again.
        if (errno != EINTR) throw_io_error("read", name_, errno);
    }
}

void FileHandle::write_all(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_io_error("write", name_, errno);
        }
        // A write may take only part of the bytes; the next round continues after them.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void FileHandle::truncate_at(std::int64_t size) {
    // Seeking first makes a negative size fail before the file is cut.
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) throw_io_error("seek", name_, errno);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw_io_error("truncate", name_, errno);
}

void FileHandle::close() {
    int fd = fd_;
    // Cleared first, so that after a throwing close the destructor does not close the same number
    // again.
    fd_ = -1;
    if (::close(fd) != 0) throw_io_error("close", name_, errno);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_io_error("rename", to.string(), errno);
}

}  // namespace lumvale::platform
