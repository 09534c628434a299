/*
 * Checks that the id stays the same within a thread and differs between threads alive at the same
 * time.
 */
#include "platform/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace lumvale::platform {
namespace {

TEST(ThreadId, StableWithinAThreadAndDistinctAcrossLiveThreads) {
    const long mine = current_thread_id();
    EXPECT_EQ(current_thread_id(), mine);
    EXPECT_GT(mine, 0);
    // All alive at once, so the system cannot hand an id out twice.
    std::vector<long> ids(4);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
            ids[static_cast<std::size_t>(i)] = current_thread_id();
            ++ready;
            while (!go) std::this_thread::yield();
        });
    while (ready < 4) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    // The set drops duplicates: four thread ids and the main thread's make 5 only when they all
    // differ.
    std::set<long> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), 5u);
}

}  // namespace
}  // namespace lumvale::platform
