// Where one JSON value ends in a longer text, found without parsing it.
//
// A big answer (a manifest of a million entries) is read piece by piece:
// these find the pieces' edges, and a real parser reads each piece. They
// check only what finding an edge needs: strings closed, brackets matched
// in kind and nesting. Whether a piece is well-formed JSON otherwise (its
// numbers, literals, commas and escapes) is the parser's to say.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumvale {

// The first position at or after `pos` that is not JSON whitespace
// (space, tab, line feed, carriage return); text.size() when none is.
std::size_t skip_json_space(std::string_view text, std::size_t pos) noexcept;

// Where the value that starts at `pos` (no whitespace before it) ends: a
// string, an object or array with everything inside, or a bare word
// (number, true, false, null) running to the next whitespace, comma, colon,
// bracket or quote. In a text that may go on (an answer still arriving) a
// value its end cuts short, a bare word included, is `cut_short`; in a whole
// text it is `broken`, as is a bracket closing the wrong kind, or a `pos`
// that holds no value at all (a comma, colon or closing bracket).
struct JsonValueExtent {
    enum Kind { whole, cut_short, broken } kind;
    std::size_t end = 0;  // one past the value, when whole
};
JsonValueExtent json_value_extent(std::string_view text, std::size_t pos, bool text_may_go_on);

}  // namespace lumvale
