/*
 * Computes how the footer's lights look, without drawing anything or keeping state. The caller
 * holds the phase, advances it step by step and passes it back for the colour.
 */
#include "app/connection_lights.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/palette.h"

namespace lumvale {
namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgb kUpLow{22, 163, 74};
constexpr Rgb kUpHigh{74, 222, 128};

// The cast cuts the fraction off: green halfway is 163 + 59 * 0.5 = 192.5, giving 192.
int blend(int low, int high, double t) { return static_cast<int>(low + (high - low) * t); }

}  // namespace

double next_pulse_phase(double phase) {
    // From 6.2 the sum 6.44 wraps to about 0.157. fmod keeps the sign of its input, so the phase
    // must not be negative.
    return std::fmod(phase + kPulseStep, 2 * std::numbers::pi);
}

std::string light_colour(LinkState state, double phase) {
    switch (state) {
        case LinkState::down:
            return C_DANGER;
        case LinkState::unknown:
            return C_FAINT;
        case LinkState::up:
            break;
    }
    // Moves the sine from [-1, 1] to [0, 1]; phase 0 gives 1/2, the middle green.
    const double t = (std::sin(phase) + 1) / 2;
    return fmt::format("#{:02x}{:02x}{:02x}", blend(kUpLow.r, kUpHigh.r, t),
                       blend(kUpLow.g, kUpHigh.g, t), blend(kUpLow.b, kUpHigh.b, t));
}

LightLabel light_label(std::string_view name, bool up) {
    if (up) return {std::string(name), C_MUT};
    return {std::string(name) + " unreachable", C_DANGER};
}

}  // namespace lumvale
