// One update check: asks the server for the newest build of this platform
// and, when it is newer than the running one, downloads it under the
// staging lock, checks its SHA-256 digest and Ed25519 signature, and stages
// it. Runs on a background thread; never throws.
//
//   check_for_update(true, [](auto& phase, auto& version) { ... });
//
// Phases given to `on_phase` (from the checking thread): ("checking", ""),
// ("busy", version) when a sync is transferring or another process holds
// the staging lock, ("downloading", version),
// ("verifying", version).
#pragma once

#include <functional>
#include <string>

#include "update/update_env.h"

namespace lumvale {

using UpdatePhaseCallback = std::function<void(const std::string& phase, const std::string& version)>;

// `force` ignores the automatic-update preference.
void check_for_update(const UpdateEnv& env, bool force = false, const UpdatePhaseCallback& on_phase = {});
void check_for_update(bool force = false, const UpdatePhaseCallback& on_phase = {});

// A sync of this root published transfers less than 30 seconds ago.
bool sync_transferring(const std::filesystem::path& root, double now);

}  // namespace lumvale
