#include "engine/read_ahead.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumvale {

ssize_t read_full(int fd, unsigned char* buf, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::read(fd, buf + filled, size - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

ReadAhead::ReadAhead(int fd, std::size_t block) : fd_(fd), block_(block) {
    for (Slot& s : slots_) s.data.reset(new unsigned char[block]);
    try {
        reader_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: next() reads each block itself.
    }
}

ReadAhead::~ReadAhead() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void ReadAhead::run() {
    for (std::size_t k = 0;; ++k) {
        Slot& slot = slots_[k % 2];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !slot.full || stop_; });
            if (stop_) return;
        }
        // The slot is free: the caller has moved past it and only this
        // thread touches it until it is marked full again.
        ssize_t n = read_full(fd_, slot.data.get(), block_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.length = n;
            slot.full = true;
        }
        changed_.notify_all();
        if (n <= 0 || static_cast<std::size_t>(n) < block_) return;  // end of file or failure
    }
}

ssize_t ReadAhead::next_inline(const unsigned char** data) {
    Slot& slot = slots_[0];
    *data = slot.data.get();
    if (taken_ > 0 && (slot.length <= 0 || static_cast<std::size_t>(slot.length) < block_)) {
        return slot.length < 0 ? slot.length : 0;  // the file ended (or failed) there
    }
    slot.length = read_full(fd_, slot.data.get(), block_);
    ++taken_;
    return slot.length;
}

ssize_t ReadAhead::next(const unsigned char** data) {
    if (!reader_.joinable()) return next_inline(data);
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0) {
        // The block handed out last is done with: the reader may refill it.
        Slot& done = slots_[(taken_ - 1) % 2];
        if (done.length > 0 && static_cast<std::size_t>(done.length) == block_) {
            done.full = false;
            changed_.notify_all();
        } else {
            // The file ended (or failed) there; the answer does not change.
            *data = done.data.get();
            return done.length < 0 ? done.length : 0;
        }
    }
    Slot& slot = slots_[taken_ % 2];
    changed_.wait(lock, [&] { return slot.full; });
    ++taken_;
    *data = slot.data.get();
    return slot.length;
}

}  // namespace lumvale
