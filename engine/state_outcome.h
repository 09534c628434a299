// The outcome of the last pass without the base records: what a window or
// a tray shows of a folder's state. For a large folder the base records are
// most of state.json's reading, and these reads run on UI threads.
#pragma once

#include <string_view>

#include "engine/state.h"

namespace lumvale {

class Store;

// parse_state with `files` left empty; the same errors.
SyncState parse_state_outcome(std::string_view text);
// The folder's state.json read that way; the default state when it is
// missing, unreadable or malformed. Never fails.
SyncState load_state_outcome(const Store& store);

}  // namespace lumvale
