// What every files-on-demand screen shows: one row per file with a single
// state, and the space summary. Pure: whether a file is on disk is asked of
// a probe the caller hands in; the pin store is optional.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fod/pin_store.h"
#include "fod/provider_item.h"

namespace lumvale::fod {

// Row states; the first that applies wins.
inline constexpr const char* ROW_PIN = "pin";             // always keep here
inline constexpr const char* ROW_ONLINE_STAR = "online*";  // to be freed from here
inline constexpr const char* ROW_LOCAL = "local";         // no intent, on disk at full size
inline constexpr const char* ROW_ONLINE = "online";       // no intent, not on disk

struct Row {
    std::string path;
    std::string name;
    std::int64_t size = 0;
    std::string state;
    bool on_disk = false;
    bool operator==(const Row&) const = default;
};

struct SpaceSummary {
    std::int64_t files = 0;
    std::int64_t on_disk = 0;
    std::int64_t online_only = 0;
    std::int64_t disk_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int64_t reclaimable_bytes = 0;
    std::int64_t pinned = 0;
    std::int64_t online_intent = 0;
    bool operator==(const SpaceSummary&) const = default;
};

using OnDiskFn = std::function<bool(const ProviderItem&)>;

std::string row_state(const ProviderItem& item, bool on_disk, const std::optional<std::string>& pin_state);

// Rows of the file items (folders are structure, not rows), by path.
std::vector<Row> build_rows(const std::vector<ProviderItem>& items, const OnDiskFn& on_disk,
                            const PinStore* pins = nullptr);

// The probe is asked again here, once per file; intents for paths no longer
// in the list are not counted.
SpaceSummary space_summary(const std::vector<ProviderItem>& items, const OnDiskFn& on_disk,
                           const PinStore* pins = nullptr);

// "512 B", "1.5 KB", "2.0 GB"; TB is the largest unit.
std::string human_bytes(std::optional<double> n);

}  // namespace lumvale::fod
