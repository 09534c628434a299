/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, refusing malformed UTF-8 but
 * replacing broken UTF-16.
 */
#include "winfod/utf16.h"

#include <stdexcept>

#include "base/utf8.h"

namespace lumvale::winfod {

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no UTF-8 sequence has fewer bytes than its UTF-16 form has
    // units.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned int cp = 0;
        std::size_t n = utf8_sequence_length(text, i, &cp);
        if (n == 0) throw std::invalid_argument("not UTF-8 text");
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
            // give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned int cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Steps over the low half, already merged into cp.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace lumvale::winfod
