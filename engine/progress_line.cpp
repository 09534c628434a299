/*
 * Turns JSON progress events into counters, and the counters into one line of text. A plan event
 * resets the tally and records the bytes of each path; later done events look those bytes up, so
 * they need no size of their own. Formatting keeps no state and passes both amounts and the rate
 * through the same unit scaling.
 */
#include "engine/progress_line.h"

#include <fmt/format.h>

namespace lumvale {

void ProgressTally::add(const nlohmann::json& event) {
    if (!event.is_object()) return;
    const std::string phase = event.value("phase", "");
    if (phase == "plan") {
        count_ = ProgressCount{};
        sizes_.clear();
        for (const auto& item : event.value("items", nlohmann::json::array())) {
            ++count_.files_total;
            const auto size = item.find("size");
            // An item without a usable size or path still counts as a file, because the total has
            // already gone up; it adds no bytes.
            if (size == item.end() || !size->is_number_integer() || !item.contains("path")) continue;
            std::int64_t bytes = size->get<std::int64_t>();
            if (bytes <= 0 || !item["path"].is_string()) continue;
            // Two items with the same path add up, and the first done event for that path credits
            // the sum.
            sizes_[item["path"].get<std::string>()] += bytes;
            count_.bytes_total += bytes;
        }
    } else if (phase == "done") {
        ++count_.files_done;
        const auto path = event.find("path");
        if (path == event.end() || !path->is_string()) return;
        auto it = sizes_.find(path->get<std::string>());
        if (it == sizes_.end()) return;
        count_.bytes_done += it->second;
        sizes_.erase(it);  // a path counts once
    }
}

std::string byte_amount(double bytes) {
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // TB is the last unit, so larger values keep growing: 2048 becomes 2.0 KB, but 3e15 stays at
    // 3000 TB.
    while (bytes >= 1000 && unit + 1 < std::size(UNITS)) {
        bytes /= 1000;
        ++unit;
    }
    if (unit == 0) return fmt::format("{:.0f} B", bytes);
    return fmt::format("{:.{}f} {}", bytes, bytes < 10 ? 1 : 0, UNITS[unit]);
}

std::string progress_line(const ProgressCount& count, double seconds) {
    std::string line = fmt::format("  {}/{} files", count.files_done, count.files_total);
    if (count.bytes_total > 0) {
        line += ", " + byte_amount(static_cast<double>(count.bytes_done)) + " of " +
                byte_amount(static_cast<double>(count.bytes_total));
        if (count.bytes_done > 0 && seconds > 0) {
            line += ", " + byte_amount(static_cast<double>(count.bytes_done) / seconds) + "/s";
        }
    }
    return line;
}

}  // namespace lumvale
