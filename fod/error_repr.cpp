/*
 * Names an exception by trying dynamic casts from top to bottom and joins that name to its
 * message.
 */
#include "fod/error_repr.h"

#include <stdexcept>

#include "base/errors.h"

namespace lumvale::fod {

std::string error_repr(const std::exception& e) {
    const char* kind = "Error";
    // The first cast that fits wins, so a derived type has to stand above its base or it is
    // reported under the base's name. A type with no entry, such as std::out_of_range, comes out
    // as Error.
    if (dynamic_cast<const CloudFilterUnavailable*>(&e)) kind = "CloudFilterUnavailable";
    else if (dynamic_cast<const HydrationError*>(&e)) kind = "HydrationError";
    else if (dynamic_cast<const HttpStatusError*>(&e)) kind = "HttpStatusError";
    else if (dynamic_cast<const RequestError*>(&e)) kind = "RequestError";
    else if (dynamic_cast<const IoError*>(&e)) kind = "IoError";
    else if (dynamic_cast<const std::invalid_argument*>(&e)) kind = "ValueError";
    else if (dynamic_cast<const std::runtime_error*>(&e)) kind = "RuntimeError";
    return std::string(kind) + "('" + e.what() + "')";
}

}  // namespace lumvale::fod
