// The desktop window role from the QApplication to the end of its event
// loop: the root window, pid file, Help menu, icon, the view, the tray
// agent, the start-up report, and the event loop.
#pragma once

#include <string>
#include <vector>

namespace lumvale {

// Needs a running QApplication (GuardedApplication). Gives 0 when the
// window closes.
int run_window(const std::vector<std::string>& args);

// Starts the tray agent as its own process when the tray facility is there
// (always in the shipped build). A second agent ends itself through its
// single-instance lock, so starting one unconditionally is safe. A failure
// to start it is ignored.
void ensure_tray_agent();

}  // namespace lumvale
