// UTF-8 text to the NUL-terminated UTF-16 the Windows API takes, and back.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::winfod {

// std::invalid_argument when `text` is not well-formed UTF-8.
std::u16string to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view text);

}  // namespace lumvale::winfod
