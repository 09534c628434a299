// The window's start installs a staged build before anything is shown,
// when this is the shipped executable and automatic updates are on.
#pragma once

#include "update/update_env.h"

namespace lumvale {

// When FROZEN, automatic updates are on and a valid newer build is staged:
// logs "update: applying staged build at startup" and applies it, which
// ends the process on success. A failure is logged ("startup update apply
// failed: ...") and start-up goes on. Never throws.
void apply_staged_update_at_startup(const UpdateEnv& env);

}  // namespace lumvale
