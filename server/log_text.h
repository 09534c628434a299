// Request fields (paths, e-mail addresses, machine names, reasons) as they
// go into the server's log: a line feed or an ESC sent by a client must not
// start a line of its own or steer the terminal that shows the log.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::server {

// `text` with control characters escaped as every log line escapes them
// (escape_controls), and the backslash doubled so an escape cannot be forged
// either. Anything else is kept as it is.
std::string log_text(std::string_view text);

}  // namespace lumvale::server
