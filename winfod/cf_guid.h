// A GUID from its registry text form ("{6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C34}",
// braces optional), as the provider identifier is written.
#pragma once

#include <string_view>

#include "winfod/cf_records.h"

namespace lumvale::cf {

// std::invalid_argument when the text is not five "-"-separated groups of
// hexadecimal digits of the lengths 8-4-4-4-12.
GUID guid_from_string(std::string_view text);

}  // namespace lumvale::cf
