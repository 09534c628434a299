// The tray agent as people see it in a real tray host: the icon embedded in
// trayer's panel in each of its looks, and its menu opened above it. Driven
// for real: a reference server with a linked folder, a temporary home
// folder, the shipped agent and icon code.
//
//   tray-up-to-date  the icon after the first pass
//   tray-syncing     the icon with the syncing badge
//   tray-paused      the icon with the paused badge
//   tray-error       the icon after a failed pass (server gone)
//   tray-menu        the menu opened from the icon, up to date
//   tray-menu-error  the menu after the failed pass, paused, with a bandwidth cap
//
// Needs a QApplication on a real X server (xvfb-run) and trayer on PATH.
// Sets HOME to a temporary folder for the whole process.
#pragma once

#include <functional>

#include "app/screens/screen_states.h"

namespace lumvale {

void run_tray_screen_states(const std::function<void(const ScreenShot&)>& shot);

}  // namespace lumvale
