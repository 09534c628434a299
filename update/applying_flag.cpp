/*
 * Keeps one atomic flag for the process; begin_applying sets and reads it in one step, so of
 * racing callers just one gets true.
 */
#include "update/applying_flag.h"

#include <atomic>

namespace lumvale {

namespace {
std::atomic<bool> updating{false};
}

bool update_applying() { return updating.load(); }
bool begin_applying() { return !updating.exchange(true); }
void end_applying() { updating.store(false); }

}  // namespace lumvale
