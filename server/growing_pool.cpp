/*
 * Runs queued jobs on threads that are added when the queue outgrows the idle ones. One mutex
 * guards the queue, the thread list and the idle count.
 */
#include "server/growing_pool.h"

#include <system_error>

#include "diag/log.h"

namespace lumvale::server {

GrowingPool::GrowingPool(std::size_t initial, std::size_t ceiling) : ceiling_(std::max(initial, ceiling)) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < initial; ++i) start_thread();
}

GrowingPool::~GrowingPool() { shutdown(); }

void GrowingPool::start_thread() {
    try {
        threads_.emplace_back([this] { work(); });
        // Counted before the thread first runs, so the next enqueue does not start one too many.
        ++idle_;
    } catch (const std::system_error& e) {
        // Out of threads: the job waits for one that is running.
        log.warning("serve: cannot start another request thread (%d running): %s", threads_.size(), e.what());
    }
}

void GrowingPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Compares with the whole queue: with one idle thread and one job not yet taken, a second
        // job makes 1 < 2 and starts a thread.
        if (idle_ < jobs_.size() && threads_.size() < ceiling_) start_thread();
    }
    ready_.notify_one();
}

void GrowingPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        // Joined outside the lock, which the workers need to finish. A second call, as from the
        // destructor, finds no threads left to join.
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads) t.join();
}

std::size_t GrowingPool::thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void GrowingPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // shut down, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
        }
        job();
        std::lock_guard<std::mutex> lock(mutex_);
        ++idle_;
    }
}

}  // namespace lumvale::server
