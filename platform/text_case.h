// Lower-casing of names, for orders that ignore case (a folder's children
// as the placeholder layers show them).
//
// POSIX: utf8proc's Unicode tables. Windows: the system's own mapping of the
// invariant locale (LCMapStringEx), so an order matches what Explorer shows.
// The two agree on the letters names usually hold; where a system's tables
// differ is listed in text_case_test.cpp. Safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::platform {

// `text` lower-cased code point by code point with the simple (one to one)
// case mapping: "ß" stays, "İ" is one code point again, no locale rules
// (Turkish "I" becomes "i"). Bytes that are not well-formed UTF-8 are kept
// as they are.
std::string lower_case_utf8(std::string_view text);

}  // namespace lumvale::platform
