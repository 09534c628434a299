// The storage column of the status card as a `meta` message leaves it: the
// usage, the meter's fill, the percentage and the quota. Pure functions of
// the message and what the meter showed before.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumvale {

// A storage refresh's result as posted on the work queue:
// [used bytes, quota bytes, quota in GB, files on the server].
struct MetaMessage {
    double used = 0;
    double quota_bytes = 0;
    double quota_gb = 0;
    long long files = 0;
};

nlohmann::json meta_payload(const MetaMessage& meta);
// Nothing when the payload is not a list of four numbers.
std::optional<MetaMessage> read_meta_payload(const nlohmann::json& payload);

struct StorageMeter {
    std::string usage = "—";  // size_mb(used); a dash until the first refresh
    double fraction = 0;      // the meter's fill, 0..1
    std::string percent;      // "12% used"; empty until a quota is known
    std::string quota;        // "of 10,240 Megabytes (10 GB)"; empty until a quota is known

    bool operator==(const StorageMeter&) const = default;
};

// "0% used" for no usage, "<1% used" below one percent, else the whole
// percentage (halves to even) + "% used".
std::string percent_used_text(double used, double quota_bytes);

// The meter after a refresh: the usage always changes; without a quota
// (0) the meter, percentage and quota keep what they showed.
StorageMeter apply_meta(const StorageMeter& before, const MetaMessage& meta);

}  // namespace lumvale
