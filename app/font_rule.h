// The font rule of every window: the toolkit's default family at a whole
// size, normal or bold. The Qt side turns a FontSpec into a font (app/gui).
#pragma once

#include <string>

namespace lumvale {

struct FontSpec {
    int size;   // rounded to the nearest whole size, halves to even
    bool bold;  // weight "bold"; any other weight is normal
};

FontSpec font_spec(double size, const std::string& weight = "normal");

}  // namespace lumvale
