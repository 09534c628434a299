// The request threads of the server. A connection holds its thread while it
// lives (keep-alive), so a fixed pool is blocked by as many idle or slow
// connections as it has threads; this one starts another thread whenever
// none is free, up to a ceiling, so a new client is answered at once while
// the connection bounds (see deadline_stream.h) end the slow ones.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumvale::server {

class GrowingPool : public httplib::TaskQueue {
public:
    // Starts `initial` threads; never runs more than `ceiling` (jobs wait
    // for a free thread beyond that).
    GrowingPool(std::size_t initial, std::size_t ceiling);
    ~GrowingPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    std::size_t thread_count() const;

private:
    void start_thread();  // mutex_ held
    void work();

    const std::size_t ceiling_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace lumvale::server
