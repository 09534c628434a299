#include "base/whole_number.h"

#include <cmath>

namespace lumvale {

std::optional<std::int64_t> truncate_to_int64(double d) {
    // -2^63 is exact as a double; 2^63 is the first value past the top.
    constexpr double LOW = -9223372036854775808.0;
    constexpr double HIGH = 9223372036854775808.0;
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t < LOW || t >= HIGH) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace lumvale
