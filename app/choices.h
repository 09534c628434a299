// The choice tables of the settings and the tray menu: the label shown and
// the value stored in the application configuration, in display order.
#pragma once

#include <array>

namespace lumvale {

struct Choice {
    const char* label;
    int value;
};

// Seconds between automatic syncs (`interval`).
inline constexpr std::array<Choice, 4> INTERVAL_CHOICES{{
    {"Manual", 0}, {"1 min", 60}, {"5 min", 300}, {"15 min", 900},
}};

// Bandwidth caps in KiB/s (`bw_up_limit_kbps`, `bw_down_limit_kbps`): N
// megabits per second is N × 1,000,000 ÷ 8 ÷ 1024 KiB/s, rounded.
inline constexpr std::array<Choice, 7> BW_LIMIT_CHOICES{{
    {"Unlimited", 0}, {"2 Mbps", 244}, {"5 Mbps", 610}, {"10 Mbps", 1221},
    {"20 Mbps", 2441}, {"50 Mbps", 6104}, {"100 Mbps", 12207},
}};

// Files transferred at once (`sync_workers`), 0 = automatic.
inline constexpr std::array<Choice, 7> SYNC_WORKER_CHOICES{{
    {"Auto", 0}, {"4", 4}, {"8", 8}, {"12", 12}, {"16", 16}, {"24", 24}, {"32", 32},
}};

}  // namespace lumvale
