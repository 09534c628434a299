/*
 * Scales a byte count down by 1024 step by step and prints it with the unit reached.
 */
#include "diagnostics/human_bytes.h"

#include <fmt/format.h>

#include <cmath>

namespace lumvale {

std::string _human_bytes(std::optional<double> n) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    constexpr int last = 4;
    double v = n.value_or(0);
    // Infinity would stay infinite through every division and NaN has no size, so both print as "0
    // B".
    if (!std::isfinite(v)) v = 0;
    int unit = 0;
    while (v >= 1024 && unit < last) {
        v /= 1024;
        ++unit;
    }
    if (unit == 0) return fmt::format("{} B", static_cast<long long>(v));
    return fmt::format("{:.1f} {}", v, units[unit]);
}

}  // namespace lumvale
