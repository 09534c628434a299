/*
 * Runs the double-to-int64 truncation over ordinary, boundary, oversized and non-finite values.
 */
#include "base/whole_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumvale {
namespace {

TEST(TruncateToInt64, Table) {
    struct Case {
        double in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {0.0, 0},
        {5.0, 5},
        {-5.9, -5},
        {1700000000.75, 1700000000},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {9223372036854775808.0, std::nullopt},         // 2^63
        {1.33e92, std::nullopt},
        {-1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    // Both sides are optionals, so a refused value equals only nullopt and can't pass as 0; 2^63
    // must give nothing while -2^63 gives the minimum.
    for (const auto& c : cases) EXPECT_EQ(truncate_to_int64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumvale
