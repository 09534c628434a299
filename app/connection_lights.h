// The footer's two connection lights (internet and server): the colour of
// each light as it breathes, and the label beside it.
#pragma once

#include <string>
#include <string_view>

namespace lumvale {

// "unknown" until the first connection check has answered.
enum class LinkState { unknown, up, down };

// The pulse advances this much every 60 ms, wrapping at 2π.
inline constexpr double kPulseStep = 0.24;

// The phase after one more pulse step, in [0, 2π).
double next_pulse_phase(double phase);

// The light's colour as "#rrggbb": a green breathing with the phase between
// (22, 163, 74) and (74, 222, 128) when up, C_DANGER when down, C_FAINT
// while unknown.
std::string light_colour(LinkState state, double phase);

struct LightLabel {
    std::string text;    // "Internet", or "Internet unreachable" when down
    const char* colour;  // C_MUT when up, C_DANGER when down
};

// The label beside a light once a check has told whether it is up; `name`
// is "Internet" or "Server".
LightLabel light_label(std::string_view name, bool up);

}  // namespace lumvale
