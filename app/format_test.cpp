/*
 * Pins the exact texts of the size, rate and label functions, the contents of the choice tables
 * and the rounding of font sizes. Cases sit on both sides of each unit step, where a changed
 * comparison or rounding would show first. The choice tables are checked here too because
 * bw_limit_label takes its labels from one of them.
 */
#include "app/format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/choices.h"
#include "app/font_rule.h"

using namespace lumvale;

namespace {
// Doubles, so that products such as 1024 * GiB do not overflow an int and can be passed directly
// as byte counts.
constexpr double KiB = 1024.0;
constexpr double MiB = KiB * 1024;
constexpr double GiB = MiB * 1024;
}  // namespace

// One byte is above 0 but rounds to "0.00", unlike a true zero, and a negative size falls through
// to "0 Megabytes". Only the branch from 1024 MB up groups digits, so 1023 MB has no comma.
TEST(SizeMb, MegabytesWithGigabytesFromOneGibibyteUp) {
    struct Case {
        std::optional<double> bytes;
        const char* text;
    } cases[] = {
        {std::nullopt, "0 Megabytes"},
        {0, "0 Megabytes"},
        {-4096, "0 Megabytes"},
        {1, "0.00 Megabytes"},
        {MiB / 4, "0.25 Megabytes"},
        {MiB, "1.0 Megabytes"},
        {2.2 * MiB, "2.2 Megabytes"},
        {1023 * MiB, "1023.0 Megabytes"},
        {GiB, "1,024 Megabytes (1 GB)"},
        {1.5 * GiB, "1,536 Megabytes (1.5 GB)"},
        {10 * GiB, "10,240 Megabytes (10 GB)"},
        {1024 * GiB, "1,048,576 Megabytes (1024 GB)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_mb(c.bytes), c.text) << (c.bytes ? std::to_string(*c.bytes) : "absent");
    }
}

// Plain bytes are whole and grouped ("1,023 B"), while scaled values get one decimal and no
// grouping. The last row is 3 * 1024 PB and has no larger unit to move to.
TEST(HumanSize, ShortAndFullUnits) {
    struct Case {
        std::optional<double> bytes;
        bool full;
        const char* text;
    } cases[] = {
        {std::nullopt, false, "0 B"},
        {0, false, "0 B"},
        {1023, false, "1,023 B"},
        {1023, true, "1,023 Bytes"},
        {1024, false, "1.0 KB"},
        {1024, true, "1.0 Kilobytes"},
        {1.5 * MiB, false, "1.5 MB"},
        {1.5 * MiB, true, "1.5 Megabytes"},
        {3 * GiB, true, "3.0 Gigabytes"},
        {2 * GiB * 1024, false, "2.0 TB"},
        {5 * GiB * 1024 * 1024, true, "5.0 Petabytes"},
        {GiB * 1024 * 1024 * 1024 * 3, false, "3072.0 PB"},  // PB is the last unit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(human_size(c.bytes, c.full), c.text)
            << (c.bytes ? std::to_string(*c.bytes) : "absent") << " full=" << c.full;
    }
}

// The steps apply to bits: 124.9 bytes are 999.2 bits and stay in bps, while 125 bytes are exactly
// 1000 and become "1 kbps".
TEST(FmtRate, DecimalBitsPerSecond) {
    struct Case {
        double bytes_per_second;
        const char* text;
    } cases[] = {
        {0, "0 bps"},
        {100, "800 bps"},
        {124.9, "999 bps"},
        {125, "1 kbps"},
        {1000, "8 kbps"},
        {124999, "1000 kbps"},
        {125000, "1.0 Mbps"},
        {1250000, "10.0 Mbps"},
        {12500000, "100.0 Mbps"},
    };
    for (const auto& c : cases) EXPECT_EQ(_fmt_rate(c.bytes_per_second), c.text) << c.bytes_per_second;
}

// Values such as 122 and 245 are computed: 122 * 8192 / 1,000,000 is 0.999, which rounds to "1.0"
// and is trimmed to "1". A cap of 1 rounds to "0.0" and so reads "0 Mbps", which differs from
// "Unlimited".
TEST(BwLimitLabel, TableLabelsElseMegabitsWithoutTrailingZeros) {
    struct Case {
        long long kbps;
        const char* text;
    } cases[] = {
        {0, "Unlimited"},     {244, "2 Mbps"},     {610, "5 Mbps"},      {1221, "10 Mbps"},
        {2441, "20 Mbps"},    {6104, "50 Mbps"},   {12207, "100 Mbps"},  {100, "0.8 Mbps"},
        {1000, "8.2 Mbps"},   {122, "1 Mbps"},     {245, "2 Mbps"},      {50000, "409.6 Mbps"},
        {1, "0 Mbps"},
    };
    for (const auto& c : cases) EXPECT_EQ(bw_limit_label(c.kbps), c.text) << c.kbps;
}

TEST(SyncWorkersLabel, AutoForZeroOrAbsent) {
    EXPECT_EQ(sync_workers_label(std::nullopt), "Auto");
    EXPECT_EQ(sync_workers_label(0), "Auto");
    EXPECT_EQ(sync_workers_label(8), "8");
    EXPECT_EQ(sync_workers_label(32), "32");
}

// Digits after the point are never grouped, a sign does not count as a digit, and empty input
// stays empty.
TEST(WithThousands, GroupsTheWholePartOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"0", "0"}, {"999", "999"}, {"1000", "1,000"}, {"1234567.891", "1,234,567.891"},
                 {"-1234", "-1,234"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(with_thousands(c.in), c.out) << c.in;
}

TEST(Choices, TablesInDisplayOrder) {
    // The entries are copied into pairs, which the test library can compare and print as whole
    // lists, so order and length are checked along with the values.
    std::vector<std::pair<std::string, int>> interval, workers;
    for (const auto& c : INTERVAL_CHOICES) interval.emplace_back(c.label, c.value);
    EXPECT_EQ(interval, (std::vector<std::pair<std::string, int>>{
                            {"Manual", 0}, {"1 min", 60}, {"5 min", 300}, {"15 min", 900}}));
    for (const auto& c : SYNC_WORKER_CHOICES) workers.emplace_back(c.label, c.value);
    EXPECT_EQ(workers, (std::vector<std::pair<std::string, int>>{
                           {"Auto", 0}, {"4", 4}, {"8", 8}, {"12", 12}, {"16", 16}, {"24", 24}, {"32", 32}}));
    // "Unlimited" has to stay first: the next test starts at index 1 and reads a number from each
    // label, which this one does not have.
    EXPECT_STREQ(BW_LIMIT_CHOICES[0].label, "Unlimited");
    EXPECT_EQ(BW_LIMIT_CHOICES[0].value, 0);
}

TEST(Choices, BandwidthValuesAreMegabitsInKibibytesRounded) {
    for (std::size_t i = 1; i < BW_LIMIT_CHOICES.size(); ++i) {
        const auto& c = BW_LIMIT_CHOICES[i];
        int mbps = std::stoi(c.label);
        // stoi stops at the first non-digit, so rebuilding the label catches a fraction or a
        // different unit that it would silently drop.
        EXPECT_EQ(std::string(c.label), std::to_string(mbps) + " Mbps");
        // Megabits become units of 1024 bytes, rounded to nearest: 10 Mbps is 1220.7 and gives
        // 1221, while 5 Mbps is 610.35 and gives 610.
        EXPECT_EQ(c.value, static_cast<int>(std::lround(mbps * 1000000.0 / 8 / 1024))) << c.label;
    }
}

// The halves 12.5 and 13.5 go to the even sizes 12 and 14, and a weight other than "bold", such as
// "italic", counts as normal.
TEST(FontRule, WholeSizesAndTwoWeights) {
    struct Case {
        double size;
        const char* weight;
        int expected_size;
        bool bold;
    } cases[] = {
        {12, "normal", 12, false}, {12.4, "normal", 12, false}, {12.6, "bold", 13, true},
        {12.5, "normal", 12, false}, {13.5, "bold", 14, true},  {11, "italic", 11, false},
    };
    for (const auto& c : cases) {
        FontSpec f = font_spec(c.size, c.weight);
        EXPECT_EQ(f.size, c.expected_size) << c.size;
        EXPECT_EQ(f.bold, c.bold) << c.weight;
    }
    EXPECT_FALSE(font_spec(10).bold);
}
