/*
 * Runs a table of sizes through the formatter, including an absent value and one beyond the
 * largest unit.
 */
#include "diagnostics/human_bytes.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(HumanBytes, UnitsUpToTerabytes) {
    // Powers of 1024 are exact in a double, so these cases land right on the unit boundaries
    // without rounding error.
    const double KiB = 1024, TiB = KiB * KiB * KiB * KiB;
    struct Case {
        std::optional<double> bytes;
        const char* text;
    } cases[] = {
        {std::nullopt, "0 B"},      {0, "0 B"},
        {1023, "1023 B"},           {1023.9, "1023 B"},
        {1024, "1.0 KB"},           {1536, "1.5 KB"},
        {KiB * KiB * 3.25, "3.2 MB"},  // 3.25 rounds to even at one decimal
        {TiB, "1.0 TB"},            {5 * TiB * KiB, "5120.0 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_human_bytes(c.bytes), c.text) << (c.bytes ? std::to_string(*c.bytes) : "absent");
    }
}
