// The order of dotted version texts ("3.17.0" against a published build).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumvale {

// `_version_tuple`: the text split at "."; each piece that is a decimal whole
// number (blanks around it allowed) gives that number, any other piece 0;
// the empty text gives {0}. Compared as sequences, a prefix is the older:
// 3.17 < 3.17.0, and "3.18-beta" is 3.0.
std::vector<std::int64_t> _version_tuple(std::string_view text);

// True when `candidate` orders after `running`.
bool version_newer(std::string_view candidate, std::string_view running);

}  // namespace lumvale
