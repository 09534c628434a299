// The engine's console lines: what `lumvale_client` prints while it works.
// Passes run with quiet=true from the window and the tray, so every line
// goes through here and is dropped when quiet.
//
// On a terminal a pass may keep one status line below them (the progress of
// its transfers), redrawn in place with "\r"; lines from say() are written
// above it, so the two never mix.
#pragma once

#include <string>

namespace lumvale {

// Prints one line (a line feed is added) on standard output unless quiet,
// its control characters escaped (base/quote.h).
// Thread-safe: lines from several workers never interleave.
void say(bool quiet, const std::string& line);

// Draws `line` as the status line in place of the previous one (no line
// feed; blanks cover what the previous one had beyond it). "" clears it and
// leaves the cursor at the start of the empty line. Thread-safe with say().
void set_status_line(const std::string& line);

}  // namespace lumvale
