/*
 * Lowers a short-lived worker and confirms that the main thread, expected to be at normal
 * priority, is untouched.
 */
#include "platform/background_priority.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace lumvale::platform {
namespace {

TEST(BackgroundPriority, LowersOnlyTheCallingThread) {
    // The API's own error value, so an unset or failed reading cannot pass as below normal.
    int worker = THREAD_PRIORITY_ERROR_RETURN;
    bool lowered = false;
    std::thread t([&] {
        lowered = lower_current_thread_priority();
        worker = ::GetThreadPriority(::GetCurrentThread());
    });
    t.join();
    ASSERT_TRUE(lowered);
    EXPECT_EQ(worker, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

}  // namespace
}  // namespace lumvale::platform
