/*
 * Turns a requested size and weight into a FontSpec; the default rounding mode takes 12.5 to 12
 * and 13.5 to 14.
 */
#include "app/font_rule.h"

#include <cmath>

namespace lumvale {

FontSpec font_spec(double size, const std::string& weight) {
    return FontSpec{static_cast<int>(std::nearbyint(size)), weight == "bold"};
}

}  // namespace lumvale
