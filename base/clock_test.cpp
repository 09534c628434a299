/*
 * Checks the fake clock by exact sums and the real one only by bounds, since its readings differ
 * on every run.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(FakeClock, SleepAdvancesBothClocksAndCounts) {
    FakeClock c(100.0);
    double m0 = c.monotonic();
    c.sleep(2.5);
    c.sleep(-1);  // ignored
    c.advance(1.0);
    // 100 + 2.5 + 1.0; the sleep of -1 adds nothing.
    EXPECT_DOUBLE_EQ(c.now(), 103.5);
    EXPECT_DOUBLE_EQ(c.monotonic() - m0, 3.5);
    EXPECT_DOUBLE_EQ(c.slept(), 2.5);
}

TEST(SystemClock, WallTimeIsEpochSeconds) {
    double t = system_clock().now();
    EXPECT_GT(t, 1.6e9);
    double m1 = system_clock().monotonic();
    double m2 = system_clock().monotonic();
    EXPECT_LE(m1, m2);
}
