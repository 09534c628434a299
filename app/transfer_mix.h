// The status sub-line that sums up a sync's transfers: "Uploading 3 of 10".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/transfer_file.h"

namespace lumvale {

// The verb follows the kinds of all `transfers`, whatever their status:
// "Removing" when deletions are at least as many as uploads and downloads,
// else "Downloading" when downloads are at least as many as uploads, else
// "Uploading" when there are uploads, else "Syncing". With a total above 0
// the line counts "<verb> <done> of <total>" (thousands grouped, no `done`
// counting as 0); otherwise it reads "<verb>…".
std::string _xfer_sub(std::optional<std::int64_t> done, std::int64_t total,
                      const std::vector<TransferItem>& transfers);

}  // namespace lumvale
