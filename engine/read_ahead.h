// Reads a file block by block one block ahead, on a thread of its own, so
// that copying the next block out of the page cache overlaps with what the
// caller does with the current one. Hashing a large file this way runs at
// the digest's own speed instead of digest plus copy.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace lumvale {

// Reads `size` bytes into `buf`, fewer only at the end of the file: the
// count, or -errno when reading failed.
ssize_t read_full(int fd, unsigned char* buf, std::size_t size);

class ReadAhead {
public:
    // Reads `fd` (not owned, left open) from its current offset in blocks of
    // `block` bytes; only the last block may be shorter. When no thread can
    // be started, each block is read by next() on the caller's thread.
    ReadAhead(int fd, std::size_t block);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block: its length, 0 at the end of the file, or -errno when
    // reading failed. `*data` stays valid until the following call.
    ssize_t next(const unsigned char** data);

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> data;
        ssize_t length = 0;
        bool full = false;
    };

    void run();
    ssize_t next_inline(const unsigned char** data);

    int fd_;
    std::size_t block_;
    Slot slots_[2];
    std::size_t taken_ = 0;  // blocks handed to the caller so far
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread reader_;
};

}  // namespace lumvale
