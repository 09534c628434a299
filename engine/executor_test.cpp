// Pure parts of the executor; the transfers themselves are tested against
// the reference server in executor_e2e_test.cpp.
#include "engine/executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/errors.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

TEST(SyncWorkerCount, Table) {
    struct Case {
        const char* what;
        const char* env;
        json conf;
        unsigned cpus;
        int expect;
    } cases[] = {
        {"automatic on 2 cores", nullptr, json::object(), 2, 6},
        {"automatic on 64 cores", nullptr, json::object(), 64, 16},
        {"unknown processor count counts as 4", nullptr, nullptr, 0, 8},
        {"env not a number means automatic", "abc", json::object(), 2, 6},
        {"env 100 clamps to 32", "100", json::object(), 2, 32},
        {"env 1 runs sequentially", "1", json{{"sync_workers", 8}}, 2, 1},
        {"env wins over the setting", "3", json{{"sync_workers", 8}}, 2, 3},
        {"setting", nullptr, json{{"sync_workers", 8}}, 2, 8},
        {"setting as text", nullptr, json{{"sync_workers", " 12 "}}, 2, 12},
        {"empty setting means automatic", nullptr, json{{"sync_workers", ""}}, 2, 6},
        {"negative means automatic", "-4", json::object(), 2, 6},
        {"setting with a fraction", nullptr, json{{"sync_workers", 8.7}}, 2, 8},
        {"setting beyond any integer clamps to 32", nullptr, json{{"sync_workers", 1e30}}, 2, 32},
        {"huge negative setting means automatic", nullptr, json{{"sync_workers", -1e30}}, 2, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(sync_worker_count_from(c.env, c.conf, c.cpus), c.expect) << c.what;
}

TEST(RecentTransfers, RunningFirstThenNewestFinishedUpToForty) {
    std::vector<std::pair<std::string, std::string>> running, finished;
    for (int i = 0; i < 45; ++i) running.emplace_back("r" + std::to_string(i), "up");
    for (int i = 0; i < 20; ++i) finished.emplace_back("f" + std::to_string(i), "down");
    // 45 running transfers already exceed the limit of 40, so the five started last are cut and no
    // finished one gets in.
    auto all_running = recent_transfers(running, finished);
    ASSERT_EQ(all_running.size(), 40u);
    EXPECT_EQ(all_running.front().path, "r0");
    EXPECT_EQ(all_running.back().path, "r39");
    for (auto& t : all_running) EXPECT_EQ(t.status, "active");

    // Drops r30 to r44. The 30 left leave room for 10 finished ones: f10 to f19.
    running.resize(30);
    auto mixed = recent_transfers(running, finished);
    ASSERT_EQ(mixed.size(), 40u);
    EXPECT_EQ(mixed[29].path, "r29");
    EXPECT_EQ(mixed[30].path, "f10");  // the 10 most recently finished, in finish order
    EXPECT_EQ(mixed[39].path, "f19");
    EXPECT_EQ(mixed[39].status, "done");
    EXPECT_EQ(mixed[39].kind, "down");
}

TEST(ThroughputLine, RatesInDecimalBitUnitsAndDirectionsJoined) {
    // 125000 bytes/s is exactly 1,000,000 bit/s, the first rate shown in Mbps. One byte less is
    // 999.992 kbps, which stays in the smaller unit and rounds to 1000.
    EXPECT_EQ(format_bit_rate(125000), "1.0 Mbps");
    EXPECT_EQ(format_bit_rate(124999), "1000 kbps");
    EXPECT_EQ(format_bit_rate(1000), "8 kbps");
    ThroughputStats up, down;
    EXPECT_EQ(statistics_line(up, down), "");
    // 2.0 and 1.0 Mbps; their mean, 187500 bytes/s, is 1.5 Mbps.
    up.add(250000);
    up.add(125000);
    EXPECT_EQ(statistics_line(up, down), "↑ avg 1.5 Mbps, peak 2.0 Mbps, low 1.0 Mbps");
    // A single sample is average, peak and low at once.
    down.add(1000);
    EXPECT_EQ(statistics_line(up, down),
              "↑ avg 1.5 Mbps, peak 2.0 Mbps, low 1.0 Mbps   ↓ avg 8 kbps, peak 8 kbps, low 8 kbps");
}

TEST(MoveAside, TwoCopiesInOneSecondNeverOverwriteEachOther) {
    // The stamp in the copy's name is local time, so the zone is fixed to make the expected names
    // hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    TestDir d;
    const double at = 1741356902;  // 2025-03-07 14:15:02 UTC
    d.write("Docs/plan.xlsx", "first edit");
    EXPECT_EQ(move_aside(d.path(), "Docs/plan.xlsx", "local copy", at), "Docs/plan (local copy 2025-03-07 141502).xlsx");
    // The first move took the file away, so it is written again; the same time then forces the
    // counter 2.
    d.write("Docs/plan.xlsx", "second edit");
    EXPECT_EQ(move_aside(d.path(), "Docs/plan.xlsx", "local copy", at),
              "Docs/plan (local copy 2025-03-07 141502 2).xlsx");
    EXPECT_EQ(d.read("Docs/plan (local copy 2025-03-07 141502).xlsx"), "first edit");
    EXPECT_EQ(d.read("Docs/plan (local copy 2025-03-07 141502 2).xlsx"), "second edit");
    EXPECT_FALSE(fs::exists(d.path() / "Docs/plan.xlsx"));
    EXPECT_THROW(move_aside(d.path(), "Docs/missing.txt", "local copy", at), IoError);
}
