// Writes one screen state as DIR/<name>.png and checks it: not blank, and
// every text the state must show is shown. Shared by the window's and the
// tray's screenshot programs.
#pragma once

#include <filesystem>

#include "app/screens/screen_states.h"

namespace lumvale {

// The number of problems found (0 when the PNG was written and passes the
// checks); each problem is printed on standard error, the PNG's path on
// standard output.
int write_screenshot(const std::filesystem::path& dir, const ScreenShot& shot);

}  // namespace lumvale
