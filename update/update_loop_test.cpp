/*
 * Drives run_update_loop with a fake wait that records the requested seconds and returns at once,
 * so hours of schedule run instantly. The wait's return value is what ends each run.
 */
#include "update/update_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace lumvale {
namespace {

TEST(UpdateLoop, WaitsThenChecksForever) {
    struct Case {
        const char* name;
        int waits_allowed;           // the wait gives false after this many
        bool checks_throw;
        std::vector<double> waits;   // expected waits asked for
        int checks;                  // expected checks run
    } cases[] = {
        {"stopped during the first wait", 0, false, {25}, 0},
        {"one check", 1, false, {25, 10800}, 1},
        {"three checks", 3, false, {25, 10800, 10800, 10800}, 3},
        {"failing checks keep the loop going", 3, true, {25, 10800, 10800, 10800}, 3},
    };
    for (const auto& c : cases) {
        std::vector<double> waits;
        int checks = 0;
        run_update_loop(
            [&] {
                ++checks;
                if (c.checks_throw) throw std::runtime_error("server down");
            },
            UpdateLoopTiming{},
            [&](double s) {
                waits.push_back(s);
                // With waits_allowed 1, the first wait (25) makes the size 1 and passes, one check
                // runs, and the second wait (10800) makes it 2 and stops the loop.
                return static_cast<int>(waits.size()) <= c.waits_allowed;
            });
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(checks, c.checks) << c.name;
    }
}

TEST(UpdateLoop, IntervalsCanBeShortened) {
    std::vector<double> waits;
    run_update_loop([] {}, UpdateLoopTiming{0.5, 2}, [&](double s) {
        waits.push_back(s);
        // The third wait gives false, so two checks run between the three recorded waits.
        return waits.size() < 3;
    });
    EXPECT_EQ(waits, (std::vector<double>{0.5, 2, 2}));
}

}  // namespace
}  // namespace lumvale
