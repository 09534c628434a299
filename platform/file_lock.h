// An exclusive advisory lock on a file, held while the object lives.
//
// The lock belongs to the open file, so two holders in one process exclude
// each other just as two processes do. The lock file is created when
// missing and left in place afterwards (removing it would let a waiter lock
// a file nobody else opens again).
#pragma once

#include <filesystem>
#include <optional>

namespace lumvale::platform {

class FileLock {
public:
    // Waits until the lock is free. IoError when the file cannot be opened.
    static FileLock acquire(const std::filesystem::path& path);
    // The lock, or nothing at once when someone else holds it. IoError when
    // the file cannot be opened.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace lumvale::platform
