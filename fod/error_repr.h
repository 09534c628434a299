// A failure as "<kind>('<message>')", the way files on demand reports why
// it did not start.
#pragma once

#include <exception>
#include <string>

namespace lumvale::fod {

std::string error_repr(const std::exception& e);

}  // namespace lumvale::fod
