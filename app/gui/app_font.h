// The font rule of every window: the toolkit's default family at `size`
// rounded to a whole number, weight "normal" or "bold".
#pragma once

#include <QFont>
#include <string>

namespace lumvale {

QFont app_font(double size, const std::string& weight = "normal");

}  // namespace lumvale
