// What the console program says about a failure that ends a command or a
// pass: the real cause in one line, in the user's terms, never a type name.
//
//   could not reach server: Connection refused by 127.0.0.1 port 8765 (...)
//   the server refused: 401 Client Error: Unauthorized for url: ...  invalid token
//   open: /home/ann/Team/.lumvale/state.json: Permission denied
//   The server's certificate is not trusted by this computer — ask your ...
#pragma once

#include <exception>
#include <string>

namespace lumvale {

// An answer with an error status: "the server refused: " and the status with
// the server's reason; any other request failure: "could not reach server: "
// and its cause; a refused certificate or HTTPS mixed up with plain HTTP:
// the plain line of tls_problem.h alone; anything else: its own text.
// Control characters escaped.
std::string failure_line(const std::exception& e);

}  // namespace lumvale
