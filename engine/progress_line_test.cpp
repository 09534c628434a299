/*
 * Covers the counting and the formatting separately: one table feeds ready-made counters to
 * progress_line, and the other test sends events to a single ProgressTally. The steps of the
 * second test build on each other, so their order matters.
 */
#include "engine/progress_line.h"

#include <gtest/gtest.h>

using namespace lumvale;
using nlohmann::json;

TEST(ProgressLine, FilesBytesAndRate) {
    struct Case {
        ProgressCount count;
        double seconds;
        std::string line;
    } cases[] = {
        {{12, 340, 1'200'000, 80'000'000}, 0.35, "  12/340 files, 1.2 MB of 80 MB, 3.4 MB/s"},
        {{0, 3, 0, 2048}, 0.0, "  0/3 files, 0 B of 2.0 KB"},
        {{1, 3, 500, 2048}, 0.0, "  1/3 files, 500 B of 2.0 KB"},  // no time yet: no rate
        {{2, 5, 0, 0}, 4.0, "  2/5 files"},                        // deletions move no bytes
        {{7, 7, 999, 999}, 1.0, "  7/7 files, 999 B of 999 B, 999 B/s"},
        {{1, 1, 12'345'678'901, 12'345'678'901}, 10.0, "  1/1 files, 12 GB of 12 GB, 1.2 GB/s"},
        {{1, 2, 3'000'000'000'000'000, 6'000'000'000'000'000}, 1.0, "  1/2 files, 3000 TB of 6000 TB, 3000 TB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_line(c.count, c.seconds), c.line) << c.line;
}

TEST(ProgressTally, CountsThePlanAndEachDoneAction) {
    ProgressTally tally;
    tally.add({{"phase", "busy"}});
    tally.add(json::array());
    EXPECT_EQ(tally.count().files_total, 0);
    // All four items raise files_total, but only a and b have an integer size, so bytes_total is
    // 100 + 50 = 150.
    tally.add({{"phase", "plan"},
               {"total", 4},
               {"items",
                {{{"action", "upload"}, {"path", "a"}, {"size", 100}},
                 {{"action", "download"}, {"path", "b"}, {"size", 50}},
                 {{"action", "delete_remote"}, {"path", "c"}},
                 {{"action", "download"}, {"path", "d"}, {"size", "12"}}}}});  // a size that is no number
    // Each expected count includes the steps before it. The done event for c raises the files
    // alone, since the plan recorded no bytes for it.
    struct Step {
        json event;
        ProgressCount after;
    } steps[] = {
        {{{"phase", "start"}, {"path", "a"}}, {0, 4, 0, 150}},
        {{{"phase", "done"}, {"path", "a"}}, {1, 4, 100, 150}},
        {{{"phase", "done"}, {"path", "c"}}, {2, 4, 100, 150}},
        {{{"phase", "done"}, {"path", "b"}}, {3, 4, 150, 150}},
        {{{"phase", "done"}, {"path", "b"}}, {4, 4, 150, 150}},  // bytes of a path count once
    };
    for (const auto& s : steps) {
        tally.add(s.event);
        const ProgressCount& got = tally.count();
        // ProgressCount has no comparison of its own, so its fields are compared as tuples.
        EXPECT_EQ(std::tie(got.files_done, got.files_total, got.bytes_done, got.bytes_total),
                  std::tie(s.after.files_done, s.after.files_total, s.after.bytes_done, s.after.bytes_total))
            << s.event.dump();
    }
    // A new plan starts the count afresh.
    tally.add({{"phase", "plan"}, {"items", {{{"path", "x"}, {"size", 5}}}}});
    EXPECT_EQ(tally.count().files_done, 0);
    EXPECT_EQ(tally.count().bytes_total, 5);
}
