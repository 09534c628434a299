/*
 * Decides by a chain of early returns, so a pin outranks both limits and an online intent needs no
 * limit.
 */
#include "fod/dehydrate_policy.h"

#include "fod/pin_store.h"

namespace lumvale::fod {

bool should_dehydrate(const ProviderItem& item, const DehydrateInputs& in) {
    if (item.is_dir) return false;
    if (in.pin_state == std::string(PIN)) return false;
    if (in.pin_state == std::string(ONLINE_INTENT)) return true;
    // Presence of the limit is tested, not its value: a limit of 0 applies to every file that gets
    // this far.
    if (in.max_bytes && item.size >= *in.max_bytes) return true;
    // An mtime of 0 is unknown, not ancient.
    if (in.stale_days && item.mtime != 0 && in.now - item.mtime >= *in.stale_days * 86400.0) return true;
    return false;
}

}  // namespace lumvale::fod
