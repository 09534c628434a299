// How the status card's badge and sub-line look in each status state.
#pragma once

#include <string_view>

namespace lumvale {

struct BadgeLook {
    const char* glyph;       // white, centred on the circle
    const char* circle;      // the circle's fill
    const char* sub_colour;  // the sub-line's text colour
};

// The look of a state: "ok", "syncing", "checking", "error", "paused",
// "blocked"; "idle" and any unknown name look idle.
BadgeLook badge_look(std::string_view state);

}  // namespace lumvale
