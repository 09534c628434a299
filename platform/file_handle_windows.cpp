/*
 * Streams a file through the C runtime's descriptors, opened by wide path. Reads, writes and cuts
 * share the descriptor's position, and close() or the destructor gives it up. Runtime failures
 * carry their errno value into IoError; the rename calls the system directly, so its error code is
 * translated first.
 */
#include "platform/file_handle.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/errors.h"
#include "base/windows_errno.h"

namespace lumvale::platform {

FileHandle::FileHandle(const std::filesystem::path& path, Mode mode) : name_(path.string()) {
    // Binary, and not inherited by processes started meanwhile.
    const int common = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
        case Mode::read: fd_ = ::_wopen(path.c_str(), _O_RDONLY | common); break;
        case Mode::update: fd_ = ::_wopen(path.c_str(), _O_RDWR | common); break;
        case Mode::create:
            // The permission bits matter only when the file is created; with _S_IWRITE it is not
            // marked read-only.
            fd_ = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | common, _S_IREAD | _S_IWRITE);
            break;
    }
    if (fd_ < 0) throw_io_error("open", name_, errno);
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::_close(fd_);
}

std::size_t FileHandle::read_some(char* data, std::size_t size) {
    // The runtime counts in unsigned int.
    const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
    // The result is a signed int with -1 for failure, hence the INT_MAX cap: a larger request
    // simply comes back short.
    const int n = ::_read(fd_, data, want);
    if (n < 0) throw_io_error("read", name_, errno);
    return static_cast<std::size_t>(n);
}

void FileHandle::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int n = ::_write(fd_, bytes.data(), want);
        if (n < 0) throw_io_error("write", name_, errno);
        // Drops what was taken. 5 GiB needs at least three rounds: two of 2147483647 bytes and one
        // of 1073741826.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FileHandle::truncate_at(std::int64_t size) {
    if (::_lseeki64(fd_, size, SEEK_SET) < 0) throw_io_error("seek", name_, errno);
    // _chsize_s returns the error code itself, so that value is reported.
    if (const errno_t err = ::_chsize_s(fd_, size); err != 0) throw_io_error("truncate", name_, err);
}

void FileHandle::close() {
    int fd = fd_;
    // Cleared first, so the destructor leaves the descriptor alone even when the close throws.
    fd_ = -1;
    if (::_close(fd) != 0) throw_io_error("close", name_, errno);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw_io_error("rename", to.string(), errno_of_windows_error(::GetLastError()));
}

}  // namespace lumvale::platform
