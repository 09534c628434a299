// Sizes in the system-information text of a diagnostic report.
#pragma once

#include <optional>
#include <string>

namespace lumvale {

// Divided by 1024 while at least 1024 and a larger unit exists (B, KB, MB,
// GB, TB; TB is the largest, so larger values keep growing in TB). Bytes as
// a whole number ("1023 B", fractions cut off), the other units with one
// decimal ("1.5 KB"). Nothing counts as 0.
std::string _human_bytes(std::optional<double> n);

}  // namespace lumvale
