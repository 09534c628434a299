/*
 * Checks the colours, the pulse and the labels of the connection lights as plain values, with no
 * window. The colour cases sit at the ends and the middle of the sine and beside a rounding edge.
 */
#include "app/connection_lights.h"

#include <gtest/gtest.h>

#include <numbers>

#include "app/palette.h"

using namespace lumvale;

namespace {
constexpr double pi = std::numbers::pi;
}

// At 7π/6 the sine is -1/2, so t is 1/4 and red is 22 + 52/4 = 35. The sine is falling there, so a
// slightly smaller phase lies above that value and a slightly larger one below it. The fixed
// colours are tried at two phases to show that the phase does not touch them.
TEST(LightColour, BreathingGreenWhenUpFixedColoursOtherwise) {
    struct Case {
        LinkState state;
        double phase;
        const char* colour;
    } cases[] = {
        // t = 1/2: (48, 192.5, 101), the half cut off
        {LinkState::up, 0, "#30c065"},
        {LinkState::up, pi / 2, "#4ade80"},      // brightest: (74, 222, 128)
        {LinkState::up, 3 * pi / 2, "#16a34a"},  // dimmest: (22, 163, 74)
        // just past t = 1/4: (35.0..., 177.75, 87.5)
        {LinkState::up, 7 * pi / 6 - 1e-9, "#23b157"},
        // just short of t = 1/4: red stays below 35 and is cut to 34
        {LinkState::up, 7 * pi / 6 + 1e-9, "#22b157"},
        {LinkState::down, 0, C_DANGER},
        {LinkState::down, pi / 2, C_DANGER},
        {LinkState::unknown, 0, C_FAINT},
        {LinkState::unknown, pi / 2, C_FAINT},
    };
    for (const auto& c : cases) {
        // The colour is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(light_colour(c.state, c.phase), c.colour)
            << static_cast<int>(c.state) << " at " << c.phase;
    }
}

TEST(PulsePhase, StepsAndWrapsAtTwoPi) {
    struct Case {
        double phase;
        double next;
    } cases[] = {
        {0, 0.24},
        {1, 1.24},
        {6.0, 6.24},
        {6.2, 6.44 - 2 * pi},
        {2 * pi - 0.24, 0},
    };
    for (const auto& c : cases) {
        // A tolerance is needed because neither 0.24 nor π is exact in a double.
        EXPECT_NEAR(next_pulse_phase(c.phase), c.next, 1e-12) << c.phase;
    }
}

// 10000 steps of 0.24 make 2400 radians, about 382 turns, so rounding errors have many wraps in
// which to build up.
TEST(PulsePhase, StaysWithinOneTurnOverManySteps) {
    double phase = 0;
    for (int i = 0; i < 10000; ++i) {
        phase = next_pulse_phase(phase);
        // ASSERT stops at the first bad step, since each later phase is derived from it.
        ASSERT_GE(phase, 0) << i;
        ASSERT_LT(phase, 2 * pi) << i;
    }
}

TEST(LightLabel, NamedWhenUpUnreachableInRedWhenDown) {
    struct Case {
        const char* name;
        bool up;
        const char* text;
        const char* colour;
    } cases[] = {
        {"Internet", true, "Internet", C_MUT},
        {"Internet", false, "Internet unreachable", C_DANGER},
        {"Server", true, "Server", C_MUT},
        {"Server", false, "Server unreachable", C_DANGER},
    };
    for (const auto& c : cases) {
        const LightLabel label = light_label(c.name, c.up);
        EXPECT_EQ(label.text, c.text) << c.name << " " << c.up;
        // Wrapped in std::string to compare the text; two const char* would be compared by
        // address.
        EXPECT_EQ(std::string(label.colour), c.colour) << c.name << " " << c.up;
    }
}
