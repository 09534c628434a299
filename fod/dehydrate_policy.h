// Whether a downloaded file may be turned back into a placeholder to save
// space. A pure decision: no setting holds the limits; the caller passes
// them along with the time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fod/provider_item.h"

namespace lumvale::fod {

struct DehydrateInputs {
    double now = 0;                         // epoch seconds; required
    std::optional<std::string> pin_state;   // "pin", "online" or none
    std::optional<std::int64_t> max_bytes;  // files at least this large go
    std::optional<double> stale_days;       // files untouched this long go
};

// First rule that applies: a folder never; "pin" never; "online" always;
// size >= max_bytes; a known mtime at least stale_days old; else never.
bool should_dehydrate(const ProviderItem& item, const DehydrateInputs& in);

}  // namespace lumvale::fod
