#include "engine/read_ahead.h"

#include <unistd.h>

#include <cerrno>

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
    reader_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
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

ssize_t ReadAhead::next(const unsigned char** data) {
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
