// The printed form of a text value "with escapes", used where messages show
// a path or a server text quoted: 'Docs/a.txt', "it's", 'tab\there'; and the
// plain escaped form every console line and log message goes through, so a
// name from the server can neither break a line nor drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace lumvale {

// Single quotes unless the text holds a single quote and no double quote;
// backslash, the chosen quote, \n \r \t and other control characters
// escaped (\xNN, C1 controls U+0080-U+009F included); valid UTF-8 beyond
// ASCII otherwise kept as it is; invalid bytes as \xNN.
std::string quote_text(std::string_view text);

// The text with control characters escaped the same way (\n \r \t, \xNN for
// the other C0 controls, DEL, C1 controls and invalid bytes) and nothing
// else touched: no quotes added, backslashes kept, so a quoted text inside
// it reads the same.
// With `escape_backslash`, a backslash is doubled too, so where the text
// comes from someone else (a request field) an escape cannot be forged.
std::string escape_controls(std::string_view text, bool escape_backslash = false);

}  // namespace lumvale
