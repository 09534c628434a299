/*
 * Checks posting order, payload forms and emptying on one thread, then draining while four threads
 * may still be posting.
 */
#include "app/work_queue.h"

#include <gtest/gtest.h>
#include <thread>

using namespace lumvale;

TEST(WorkQueue, TakesEveryMessageInPostOrderAndEmpties) {
    WorkQueue q;
    q.post("conn", {true, false});
    q.post("whoami", "ada");
    q.post("screencap");
    auto got = q.take_all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, "conn");
    EXPECT_EQ(got[0].payload, nlohmann::json({true, false}));
    EXPECT_EQ(got[1].payload, "ada");
    EXPECT_TRUE(got[2].payload.is_null());
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.take_all().empty());
}

TEST(WorkQueue, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
    WorkQueue q;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&q, t] {
            // The two string-keyed pairs become a JSON object, which the checks below read by key.
            for (int i = 0; i < kEach; ++i) q.post("progress", {{"t", t}, {"i", i}});
        });
    }
    std::vector<WorkMessage> got;
    // An empty take is normal while posts are still arriving; the loop ends at 4 * 500 = 2000
    // messages.
    while (got.size() < std::size_t{kThreads * kEach}) {
        for (auto& m : q.take_all()) got.push_back(std::move(m));
    }
    for (auto& th : threads) th.join();
    // next[t] is the i expected from thread t: threads may interleave, but each one's own numbers
    // must run from 0 to 499.
    std::vector<int> next(kThreads, 0);
    for (const auto& m : got) {
        int t = m.payload["t"];
        EXPECT_EQ(m.payload["i"].get<int>(), next[t]) << "thread " << t;
        next[t] = m.payload["i"].get<int>() + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}
