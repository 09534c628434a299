/*
 * A stateless wrapper that leaves all the escaping to escape_controls.
 */
#include "server/log_text.h"

#include "base/quote.h"

namespace lumvale::server {

std::string log_text(std::string_view text) { return escape_controls(text, true); }

}  // namespace lumvale::server
