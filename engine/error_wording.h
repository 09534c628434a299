// Turning raw errors into one line a non-technical user understands.
//
// The engine's errors carry technical texts (an HTTP status error's text
// holds its status, reason and full request URL; the server's reason stands
// in the answer's `detail`). classify_sync_error picks the first matching row
// of a fixed table of plain-language lines; the app, the tray and the sync
// pass recognise those lines, so their wording must not change.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace lumvale {

// The error's own text, then, for an HTTP status error, the server's `detail`
// when the body is a JSON object with a text `detail`, otherwise the raw
// body; non-empty pieces joined by two blanks.
std::string error_text(const std::exception& e);

// One plain-language line for an error text (as made by error_text).
//
// Status numbers decide only where they stand as the status of an HTTP
// status error, at the start of the text ("401 Client Error: ..."); words are
// matched anywhere except inside web addresses, so a server on port 34013
// answering 500, or a file named "401k.pdf" in a request URL, is not taken
// for an expired sign-in.
std::string classify_sync_error(std::string_view text);

// The same for an error; an HTTP status error's own status decides.
std::string classify_sync_error(const std::exception& e);

}  // namespace lumvale
