#include "app/transfer_mix.h"

#include "app/format.h"

namespace lumvale {
namespace {

const char* mix_verb(const std::vector<TransferItem>& transfers) {
    int ups = 0, downs = 0, dels = 0;
    for (const auto& t : transfers) {
        if (t.kind == "up") ++ups;
        else if (t.kind == "down") ++downs;
        else if (t.kind == "del") ++dels;
    }
    if (dels > 0 && dels >= ups && dels >= downs) return "Removing";
    if (downs > 0 && downs >= ups) return "Downloading";
    if (ups > 0) return "Uploading";
    return "Syncing";
}

}  // namespace

std::string _xfer_sub(std::optional<std::int64_t> done, std::int64_t total,
                      const std::vector<TransferItem>& transfers) {
    const std::string verb = mix_verb(transfers);
    if (total <= 0) return verb + "…";
    return verb + " " + with_thousands(std::to_string(done.value_or(0))) + " of " +
           with_thousands(std::to_string(total));
}

}  // namespace lumvale
