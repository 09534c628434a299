#include "app/storage_meter.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "app/format.h"

namespace lumvale {

nlohmann::json meta_payload(const MetaMessage& meta) {
    // Whole byte counts stay whole numbers in the message.
    auto number = [](double v) -> nlohmann::json {
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18) return static_cast<long long>(v);
        return v;
    };
    return nlohmann::json::array({number(meta.used), number(meta.quota_bytes), meta.quota_gb, meta.files});
}

std::optional<MetaMessage> read_meta_payload(const nlohmann::json& payload) {
    if (!payload.is_array() || payload.size() != 4) return std::nullopt;
    for (const auto& v : payload) {
        if (!v.is_number()) return std::nullopt;
    }
    MetaMessage meta;
    meta.used = payload[0].get<double>();
    meta.quota_bytes = payload[1].get<double>();
    meta.quota_gb = payload[2].get<double>();
    meta.files = payload[3].is_number_integer() ? payload[3].get<long long>()
                                                : static_cast<long long>(payload[3].get<double>());
    return meta;
}

std::string percent_used_text(double used, double quota_bytes) {
    if (used <= 0) return "0% used";
    // Multiplying first keeps exact halves exact (25 of 1000 is 2.5, not 2.5000000000000004).
    const double pct = used * 100.0 / quota_bytes;
    if (pct < 1) return "<1% used";
    // nearbyint follows the rounding mode, which is to-nearest-even unless
    // someone changed it; say so explicitly rather than rely on it.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double whole = std::nearbyint(pct);
    std::fesetround(saved);
    return fmt::sprintf("%d%% used", static_cast<long long>(whole));
}

StorageMeter apply_meta(const StorageMeter& before, const MetaMessage& meta) {
    StorageMeter after = before;
    after.usage = size_mb(meta.used);
    if (meta.quota_bytes > 0) {
        after.fraction = std::clamp(meta.used / meta.quota_bytes, 0.0, 1.0);
        after.percent = percent_used_text(meta.used, meta.quota_bytes);
        after.quota = "of " + size_mb(meta.quota_bytes);
    }
    return after;
}

}  // namespace lumvale
