// The window's update actions on the update core: the staged build, the
// manual check, applying and the push's reports go to update_hooks.h, and
// the forced-install policy comes from the core's settings (the
// LUMVALE_UPDATE_* variables).
#pragma once

#include <memory>

#include "app/update_actions.h"
#include "update/update_settings.h"

namespace lumvale {

std::shared_ptr<UpdateActions> core_update_actions();

UpdatePolicy update_policy_of(const UpdateSettings& settings);

}  // namespace lumvale
