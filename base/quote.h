// The printed form of a text value "with escapes", used where messages show
// a path or a server text quoted: 'Docs/a.txt', "it's", 'tab\there'.
#pragma once

#include <string>
#include <string_view>

namespace lumvale {

// Single quotes unless the text holds a single quote and no double quote;
// backslash, the chosen quote, \n \r \t and other control bytes escaped
// (\xNN); valid UTF-8 beyond ASCII kept as it is; invalid bytes as \xNN.
std::string quote_text(std::string_view text);

}  // namespace lumvale
