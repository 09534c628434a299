/*
 * Turns a throw from the platform calls into an empty optional, and logs the open handle count
 * next to the stream limit.
 */
#include "diagnostics/handle_pressure.h"

#include "diag/log.h"
#include "platform/handles.h"

namespace lumvale {

std::optional<long> _win_handle_count() {
    try {
        return platform::process_handle_count();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> _raise_windows_fd_limit(int target) {
    try {
        return platform::raise_stream_limit(target);
    } catch (...) {
        return std::nullopt;
    }
}

void log_handle_pressure(const std::string& tag) {
    try {
        auto count = _win_handle_count();
        // No count means no entry at all, whereas a missing limit still gives one with "None".
        if (!count) return;
        auto limit = platform::stream_limit();
        log.info("handles: open=%s fd_limit=%s %s", *count, limit ? std::to_string(*limit) : "None", tag);
    } catch (...) {
    }
}

}  // namespace lumvale
