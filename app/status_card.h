// What the main view's status card shows in each situation: the state (its
// badge, see status_badge.h), the headline and the sub-line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/time_of_day.h"

namespace lumvale {

struct StatusCard {
    std::string state;
    std::string headline;
    std::string sub;

    bool operator==(const StatusCard&) const = default;
};

// The view has just been created and has not synced yet.
StatusCard status_ready();

// A sync of this view has started.
StatusCard status_checking();

// This view's sync found another sync holding the folder.
StatusCard status_other_sync_finishing();

// Another process is syncing; `transfer_line` is its transfer mix line
// (`_xfer_sub`, "Uploading 3 of 10") when its transfer record tells one.
StatusCard status_other_process_syncing(const std::optional<std::string>& transfer_line);

// A sync ended with the folder in sync at `last_synced`; the server's file
// count is added when a storage refresh has provided one.
StatusCard status_up_to_date(TimeOfDay last_synced, std::optional<long long> file_count);

// The user paused syncing.
StatusCard status_paused();

// The user resumed syncing; the first sync follows shortly.
StatusCard status_resumed();

// A failed sync, or one that left the folder not fully in sync, told by the
// folder state's last error (empty when unreadable). `stamp` is the time
// the retry message names.
StatusCard _hero_for_failure(std::string_view last_err, TimeOfDay stamp);

}  // namespace lumvale
