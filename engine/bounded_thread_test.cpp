/*
 * Checks both ends of a bounded wait: a blocked function is left running past its owner, and a
 * quick one is joined.
 */
#include "engine/bounded_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace lumvale;

TEST(BoundedThread, AThreadThatDoesNotEndInTimeIsLeftToEndOnItsOwn) {
    auto release = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = release->get_future().share();
    std::future<void> end = ended->get_future();
    {
        BoundedThread t([go, ended] {
            go.wait();
            ended->set_value();
        });
        // The function is blocked on go until release is set below, so a zero limit cannot be met.
        EXPECT_FALSE(t.join_within(std::chrono::seconds(0)));
    }  // its owner is gone; the thread runs on
    release->set_value();
    end.wait();  // and ends by itself

    std::atomic<int> runs{0};
    BoundedThread quick([&] { ++runs; });
    EXPECT_TRUE(quick.join_within(std::chrono::hours(1)));
    EXPECT_EQ(runs, 1);
}
