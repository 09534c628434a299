// Whether this computer is set up: the window shows the main view when it
// is and the setup wizard otherwise.
#pragma once

#include <nlohmann/json.hpp>

namespace lumvale {

// True when the configuration names a `root` whose state folder holds
// config.json; a root whose folder was deleted (or never linked) is not set up.
bool is_configured(const nlohmann::json& conf);

}  // namespace lumvale
