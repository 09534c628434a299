// Doubles read from JSON turned into 64-bit whole numbers safely: a plain
// cast of a value outside the range of std::int64_t is undefined behaviour.
#pragma once

#include <cstdint>
#include <optional>

namespace lumvale {

// `d` with its fraction cut off, when it is finite and the result fits in an
// int64; nothing otherwise.
std::optional<std::int64_t> truncate_to_int64(double d);

}  // namespace lumvale
