// The operator's request waiting after a tray pass, turned into what the
// agent does: signal the window for a screenshot, pass on or install a
// push update, or run named checks.
#pragma once

#include <string>
#include <vector>

namespace lumvale {

struct RequestRoute {
    int screen_signals = 0;            // times "1" goes to the screen-capture request file
    bool update = false;               // a push update
    std::vector<std::string> checks;   // named checks, in the order given
    bool operator==(const RequestRoute&) const = default;
};

// "screen" and "update" stand alone; any other text is a comma-separated
// list whose trimmed, non-empty pieces are "screen" or check names.
RequestRoute route_request(const std::string& request);

// The poll's request as the slot keeps it: at most 200 characters.
std::string slot_text(const std::string& request);

}  // namespace lumvale
