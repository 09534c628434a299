/*
 * Runs a function on its own thread and notes its end in a flag that thread and owner share, so
 * the owner can wait with a bound and then join or detach.
 */
#include "engine/bounded_thread.h"

#include <condition_variable>
#include <mutex>

namespace lumvale {

struct BoundedThread::Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

BoundedThread::BoundedThread(std::function<void()> fn) : done_(std::make_shared<Done>()) {
    // The lambda keeps its own reference to the flag: after a detach it may still set it when the
    // BoundedThread is gone.
    thread_ = std::thread([done = done_, fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            // The owner only waits for the end; failures are fn's to report.
        }
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
    });
}

BoundedThread::~BoundedThread() {
    if (thread_.joinable()) thread_.join();
}

bool BoundedThread::join_within(std::chrono::duration<double> limit) {
    if (!thread_.joinable()) return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(done_->mutex);
        ended = done_->cv.wait_for(lock, limit, [this] { return done_->done; });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return ended;
}

}  // namespace lumvale
