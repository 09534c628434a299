// Where one JSON value ends in a longer text, found without parsing it.
//
// A big answer (a manifest of a million entries) is read piece by piece:
// these find the pieces' edges, and a real parser reads each piece. They
// check only what finding an edge needs: strings closed, brackets matched
// in kind and nesting. Whether a piece is well-formed JSON otherwise (its
// numbers, literals, commas and escapes) is the parser's to say.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumvale {

// The first position at or after `pos` that is not JSON whitespace
// (space, tab, line feed, carriage return); text.size() when none is.
std::size_t skip_json_space(std::string_view text, std::size_t pos) noexcept;

// One past the end of the value that starts at `pos` (no whitespace before
// it): a string, an object or array with everything inside, or a bare word
// (number, true, false, null) running to the next whitespace, comma, colon,
// bracket or quote. Nothing when the text ends first, a bracket closes the
// wrong kind, or `pos` holds no value at all (a comma, colon or closing
// bracket, or the end of the text).
std::optional<std::size_t> json_value_end(std::string_view text, std::size_t pos);

}  // namespace lumvale
