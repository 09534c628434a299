// The start of `Lumenvale --tray` before any icon exists: a set-up
// computer, one agent per user, then the start-up report and the update
// loop on threads of their own.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/conf/home_paths.h"

namespace lumvale {

// Reads the configuration into `conf`. Without a `root` prints the "not
// set up" line and gives 1; when another agent holds the lock prints the
// "already running" line and gives 0; otherwise holds the lock and gives
// nothing (the agent runs).
std::optional<int> tray_preflight(const HomePaths& paths, nlohmann::json& conf, std::FILE* out = stdout);

// Starts the "startup" report and the update loop (`update_loop`, a no-op
// until the update feature fills it) on their own threads; failures to
// start either are ignored.
void start_tray_background(const std::function<bool(const std::string& reason)>& send_report,
                           const std::function<void()>& update_loop);

}  // namespace lumvale
