/*
 * Turns provider items into display rows, a space summary and readable sizes. Folders are skipped
 * throughout, and both list functions ask the caller's probe and the optional pin store afresh, so
 * rows and summary agree only if neither changes in between.
 */
#include "fod/fod_view.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace lumvale::fod {

// Intent comes before presence: a pinned file shows as pinned even before it has been downloaded.
std::string row_state(const ProviderItem&, bool on_disk, const std::optional<std::string>& pin_state) {
    if (pin_state == std::string(PIN)) return ROW_PIN;
    if (pin_state == std::string(ONLINE_INTENT)) return ROW_ONLINE_STAR;
    return on_disk ? ROW_LOCAL : ROW_ONLINE;
}

std::vector<Row> build_rows(const std::vector<ProviderItem>& items, const OnDiskFn& on_disk, const PinStore* pins) {
    std::vector<Row> rows;
    for (const auto& item : items) {
        if (item.is_dir) continue;
        std::optional<std::string> pin = pins ? pins->state(item.path) : std::nullopt;
        const bool here = on_disk(item);
        rows.push_back({item.path, item.name(), item.size, row_state(item, here, pin), here});
    }
    // Compares bytes, so "Z.txt" comes before "a.txt"; items with equal paths keep the order of
    // the list.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });
    return rows;
}

SpaceSummary space_summary(const std::vector<ProviderItem>& items, const OnDiskFn& on_disk, const PinStore* pins) {
    SpaceSummary s;
    for (const auto& item : items) {
        if (item.is_dir) continue;
        ++s.files;
        s.total_bytes += item.size;
        if (on_disk(item)) {
            ++s.on_disk;
            s.disk_bytes += item.size;
        }
        if (pins) {
            auto pin = pins->state(item.path);
            if (pin == std::string(PIN)) ++s.pinned;
            if (pin == std::string(ONLINE_INTENT)) ++s.online_intent;
        }
    }
    s.online_only = s.files - s.on_disk;
    // What is not on disk, not what could be freed: with 1117 bytes in all and 110 on disk this is
    // 1007.
    s.reclaimable_bytes = s.total_bytes - s.disk_bytes;
    return s;
}

std::string human_bytes(std::optional<double> n) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = n.value_or(0.0);
    int unit = 0;
    // Divides until the value is below 1024 or the unit is TB: 1536 becomes 1.5 at KB. The index
    // stops at 4, the last entry of units.
    while (unit < 4 && !(v < 1024.0)) {
        v /= 1024.0;
        ++unit;
    }
    // Whole bytes are cut, not rounded, so 512.9 gives "512 B". A missing value arrives here as 0.
    if (unit == 0) return fmt::format("{} B", static_cast<long long>(std::trunc(v)));
    return fmt::format("{:.1f} {}", v, units[unit]);
}

}  // namespace lumvale::fod
