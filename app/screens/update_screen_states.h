// The update banner's states on the real main view, produced through the
// window's own wiring with a scripted update core:
//
//   update-offered            a build staged an hour ago: calm banner
//   update-forced-countdown   staged 25 hours ago: warning banner, countdown, "Later"
//   update-postponed          after "Later"
//   update-operator-notice    an operator's push: the ten-second notice
//
// Needs a QApplication; starts its own reference server and home folder.
#pragma once

#include <functional>

#include "app/screens/screen_states.h"

namespace lumvale {

void run_update_screen_states(const std::function<void(const ScreenShot&)>& shot);

}  // namespace lumvale
