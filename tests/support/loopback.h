// Loopback addresses for tests: a port nothing listens on, and waiting for
// a running pass's transfer.
#pragma once

#include <filesystem>

namespace lumvale {

// A port on 127.0.0.1 that refuses connections (bound once, then closed).
int refused_loopback_port();

// Waits (bounded, about 30 s) until the pass syncing `root` reports a
// running transfer in its transfer.json; false when none showed.
bool wait_for_active_transfer(const std::filesystem::path& root);

}  // namespace lumvale
