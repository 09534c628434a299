/*
 * Checks the row states, the rows and summary built from one small list, and the size texts. The
 * list is run with and without a pin store, which shows how much of the result comes from the pins
 * alone.
 */
#include "fod/fod_view.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

// Each intent is tried with the file present and absent and must give the same state; presence
// decides only in the last two rows.
TEST(RowState, PrecedenceAsTheCasesSay) {
    const ProviderItem f{"a", 1, "", false, 0};
    struct Case {
        const char* name;
        bool on_disk;
        std::optional<std::string> pin;
        std::string want;
    } cases[] = {
        {"pinned and not on disk", false, "pin", ROW_PIN},
        {"pinned and on disk", true, "pin", ROW_PIN},
        {"online intent still on disk", true, "online", ROW_ONLINE_STAR},
        {"online intent freed", false, "online", ROW_ONLINE_STAR},
        {"no intent, on disk", true, std::nullopt, ROW_LOCAL},
        {"no intent, placeholder", false, std::nullopt, ROW_ONLINE},
    };
    for (const auto& c : cases) EXPECT_EQ(row_state(f, c.on_disk, c.pin), c.want) << c.name;
}

TEST(BuildRows, RowsAndSummaryFromItemsProbeAndPins) {
    TestDir dir;
    PinStore pins(dir.path() / "fod-pins.json");
    pins.set("z/pinned.bin", "pin");
    pins.set("freed.txt", "online");
    pins.set("gone-from-server.txt", "pin");  // not in the list: not counted
    // Out of path order on purpose: away.txt is last here and first in the expected rows. The
    // folder z must appear neither as a row nor in the file count.
    const std::vector<ProviderItem> items = {
        {"freed.txt", 100, "", false, 0}, {"here.txt", 10, "", false, 0}, {"z", 0, "", true, 0},
        {"z/pinned.bin", 1000, "", false, 0}, {"away.txt", 7, "", false, 0},
    };
    const std::set<std::string> on_disk = {"freed.txt", "here.txt"};
    int probes = 0;
    // Counts its calls through a reference, so the number survives the copies that std::function
    // may make of the lambda.
    OnDiskFn probe = [&](const ProviderItem& i) {
        ++probes;
        return on_disk.count(i.path) > 0;
    };
    // The summary follows from the list: 100 + 10 + 1000 + 7 = 1117 bytes in 4 files, of which
    // freed.txt and here.txt hold 110, leaving 1007. Without pins those figures stay, only the two
    // intent counts fall to 0, and freed.txt turns from online* to local because it is still on
    // disk.
    struct Case {
        const char* name;
        const PinStore* pins;
        std::vector<Row> rows;
        SpaceSummary summary;
    } cases[] = {
        {"with the pin store", &pins,
         {{"away.txt", "away.txt", 7, ROW_ONLINE, false}, {"freed.txt", "freed.txt", 100, ROW_ONLINE_STAR, true},
          {"here.txt", "here.txt", 10, ROW_LOCAL, true}, {"z/pinned.bin", "pinned.bin", 1000, ROW_PIN, false}},
         {4, 2, 2, 110, 1117, 1007, 1, 1}},
        {"without a pin store", nullptr,
         {{"away.txt", "away.txt", 7, ROW_ONLINE, false}, {"freed.txt", "freed.txt", 100, ROW_LOCAL, true},
          {"here.txt", "here.txt", 10, ROW_LOCAL, true}, {"z/pinned.bin", "pinned.bin", 1000, ROW_ONLINE, false}},
         {4, 2, 2, 110, 1117, 1007, 0, 0}},
    };
    for (const auto& c : cases) {
        // Reset for each case, so that 4 files probed by each of the two functions give 8; a probe
        // of the folder would make it 10.
        probes = 0;
        EXPECT_EQ(build_rows(items, probe, c.pins), c.rows) << c.name;
        EXPECT_EQ(space_summary(items, probe, c.pins), c.summary) << c.name;
        EXPECT_EQ(probes, 8) << c.name << ": the probe runs once per file in each";
    }
    // Items that are all folders give no rows and a summary of zeros, even though the pin store
    // holds entries.
    const std::vector<ProviderItem> only_folders = {{"a", 0, "", true, 0}, {"a/b", 0, "", true, 0}};
    EXPECT_TRUE(build_rows(only_folders, probe, &pins).empty());
    EXPECT_EQ(space_summary(only_folders, probe, &pins), SpaceSummary{});
}

TEST(HumanBytes, FormatsAsTheCasesSay) {
    const double TB = 1024.0 * 1024 * 1024 * 1024;
    // The rows sit on the edges: 1023 is still bytes, 1024 is already KB, and 2048 TB has no
    // larger unit to move to. Bytes lose their fraction, while the larger units keep one decimal,
    // as in "1.0 KB".
    struct Case {
        const char* name;
        std::optional<double> n;
        std::string want;
    } cases[] = {
        {"nothing", std::nullopt, "0 B"},
        {"zero", 0, "0 B"},
        {"one under a kilobyte", 1023, "1023 B"},
        {"a fraction of a byte is cut", 512.9, "512 B"},
        {"exactly 1024", 1024, "1.0 KB"},
        {"1536", 1536, "1.5 KB"},
        {"two gigabytes", 2.0 * 1024 * 1024 * 1024, "2.0 GB"},
        {"2048 TB stays in TB", 2048 * TB, "2048.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human_bytes(c.n), c.want) << c.name;
}

}  // namespace
}  // namespace lumvale::fod
