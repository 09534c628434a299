/*
 * Words a caught exception as one line according to its runtime type, with control characters
 * escaped on either way out.
 */
#include "engine/failure_line.h"

#include "base/errors.h"
#include "base/quote.h"
#include "engine/error_wording.h"
#include "engine/tls_problem.h"

namespace lumvale {

std::string failure_line(const std::exception& e) {
    std::string line;
    if (dynamic_cast<const RequestError*>(&e)) {
        // A RequestError that is no TLS problem falls through to the general wording below.
        if (auto plain = tls_problem_line(error_text(e))) return escape_controls(*plain);
    }
    if (dynamic_cast<const HttpStatusError*>(&e)) {
        line = "the server refused: " + error_text(e);
    } else if (dynamic_cast<const RequestError*>(&e)) {
        line = std::string("could not reach server: ") + e.what();
    } else {
        line = e.what();
    }
    return escape_controls(line);
}

}  // namespace lumvale
