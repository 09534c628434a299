/*
 * Checks on Linux that lowering happens per thread: a worker lowers itself, starts a child and
 * lowers again, while the main thread's nice value must stay unchanged.
 */
#include "platform/background_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

#include "platform/thread_id.h"

namespace lumvale::platform {
namespace {

int nice_of_this_thread() {
    // A nice value of -1 is legal, so only errno, cleared first, tells it from a failed call.
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()));
    EXPECT_EQ(errno, 0);
    return n;
}

#if defined(__linux__)
TEST(BackgroundPriority, LowersOnlyTheCallingThreadAndTheThreadsItStarts) {
    const int main_nice = nice_of_this_thread();
    int worker_nice = 0, child_nice = 0, again_nice = 0;
    bool lowered = false, again = false;
    std::thread worker([&] {
        lowered = lower_current_thread_priority();
        worker_nice = nice_of_this_thread();
        std::thread child([&] { child_nice = nice_of_this_thread(); });
        child.join();
        // A second call keeps the thread where it is.
        again = lower_current_thread_priority();
        again_nice = nice_of_this_thread();
    });
    worker.join();
    ASSERT_TRUE(lowered);
    // A main thread at nice 0 gives 10, and one already at 15 stays at 15, since the call never
    // raises priority.
    EXPECT_EQ(worker_nice, std::max(main_nice, 10));
    EXPECT_EQ(child_nice, worker_nice);
    EXPECT_TRUE(again);
    EXPECT_EQ(again_nice, worker_nice);
    EXPECT_EQ(nice_of_this_thread(), main_nice);
}
#endif

}  // namespace
}  // namespace lumvale::platform
