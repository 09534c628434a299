// `_update_loop`: the periodic check both the window and the tray run on a
// background thread: first 25 s after start, then every 3 hours, forever.
#pragma once

#include <functional>

namespace lumvale {

struct UpdateLoopTiming {
    double first_delay = 25;   // seconds after start
    double interval = 10800;   // seconds between checks
};

// Waits `seconds`; false ends the loop (only tests stop it).
using LoopWait = std::function<bool(double seconds)>;

// Waits first_delay, then runs `check` and waits `interval`, until `wait`
// gives false. A check that throws never ends the loop.
void run_update_loop(const std::function<void()>& check, const UpdateLoopTiming& timing, const LoopWait& wait);

// The process's loop: unforced checks with the real clock. Never returns.
void _update_loop();

}  // namespace lumvale
