// Deterministic crash points for the crash-consistency tests.
//
// With LUMVALE_KILL_AT="<name>#<n>" in the environment, the n-th time this
// process reaches kill_point("<name>") it sends itself SIGKILL: the pass dies
// at that exact step, as on a power cut or a killed process, with no
// destructor or handler running. Unset (the normal case), a kill point costs
// one load of a flag.
#pragma once

#include <string_view>

namespace lumvale {

// Dies here when LUMVALE_KILL_AT names this point and this is its n-th hit.
void kill_point(std::string_view name);

// Also arms the points "write:<temporary's prefix>" ("write:.state",
// "write:.events", "write:.config") between the flush and the rename of every
// atomic write, when LUMVALE_KILL_AT is set. Called once by
// the console program at start.
void arm_kill_points_from_env();

}  // namespace lumvale
