// Strict UTF-8 decoding shared by the escapers and the scan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumvale {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4) with its code
// point in *cp, or 0 when the bytes there are not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, unsigned int* cp);

bool is_valid_utf8(std::string_view s);

// Appends code point `cp` (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, unsigned int cp);

// The first `limit` characters of `text`, never cut inside one: a
// well-formed sequence counts as one character, and so does each byte that
// is not part of one.
std::string_view first_characters(std::string_view text, std::size_t limit);

}  // namespace lumvale
