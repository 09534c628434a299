// Applying a staged build: the running process checks the stage, writes the
// platform's script into a fresh "lv-apply-" folder, starts it detached and
// ends, so the script can replace the build and relaunch it.
#pragma once

#include <filesystem>

#include "update/staged_marker.h"
#include "update/update_env.h"

namespace lumvale {

// `apply_staged_update`: false when nothing valid is staged, the platform
// has no key, or the script could not be written or started ("update apply
// failed: ..." logged). When the script was started the process ends
// (env.end_process) and, where that returns (tests), true. True at once
// while this process is already applying, and true when a launcher gave up
// after logging why (installed build not found, stage invalid, a build
// that does not own its install folder). Never throws.
bool apply_staged_update(const UpdateEnv& env);
bool apply_staged_update();

// The launchers, given the marker's fields; each returns after giving up
// (and clearing the applying flag) or after env.end_process; IoError when
// the script cannot be written or started.
void _launch_apply_mac(const StagedUpdate& staged, const UpdateEnv& env);
void _launch_apply_windows(const StagedUpdate& staged, const UpdateEnv& env);
void _launch_apply_linux(const StagedUpdate& staged, const UpdateEnv& env);

// The installed bundle of a macOS executable: the nearest folder above it
// whose name ends with ".app"; empty when there is none.
std::filesystem::path installed_app_bundle(const std::filesystem::path& executable);

}  // namespace lumvale
