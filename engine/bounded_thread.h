// A background thread whose end is waited for with a bound.
//
// A helper thread that may block (a slow disk) must not hold up its owner:
// join_within waits at most the given time, then lets the thread run on
// alone. Whatever the function uses must then outlive it on its own (hold
// it by shared_ptr).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace lumvale {

class BoundedThread {
public:
    // Starts fn; throws std::system_error when no thread can be started.
    explicit BoundedThread(std::function<void()> fn);
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;
    // Waits for the end without a bound when join_within was not called.
    ~BoundedThread();

    // True when fn returned within `limit` (the thread is joined); false
    // when it is still running (the thread is detached and ends on its own).
    bool join_within(std::chrono::duration<double> limit);

private:
    struct Done;
    std::shared_ptr<Done> done_;
    std::thread thread_;
};

}  // namespace lumvale
