// The change watcher on a sync root as the app uses it: this system's
// watcher, told to ignore exactly what the scan ignores (the engine's own
// rules, so its state folder and download temporaries never ask for a pass).
#pragma once

#include <memory>

#include "platform/change_watcher.h"

namespace lumvale {

std::unique_ptr<platform::ChangeWatcher> make_root_watcher();

}  // namespace lumvale
