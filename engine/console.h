// The engine's console lines: what `lumvale_client` prints while it works.
// Passes run with quiet=true from the window and the tray, so every line
// goes through here and is dropped when quiet.
#pragma once

#include <string>

namespace lumvale {

// Prints one line (a line feed is added) on standard output unless quiet,
// its control characters escaped (base/quote.h).
// Thread-safe: lines from several workers never interleave.
void say(bool quiet, const std::string& line);

}  // namespace lumvale
