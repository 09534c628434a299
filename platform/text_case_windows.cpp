#include "platform/text_case.h"

#include <windows.h>

#include "base/utf8.h"

namespace lumvale::platform {

namespace {

// One code point as UTF-16; gives the number of units (1 or 2).
int to_utf16(unsigned int cp, wchar_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<wchar_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// The invariant locale's lower case of one code point; the code point
// itself when the system maps it to anything but exactly one code point.
unsigned int lower_code_point(unsigned int cp) {
    wchar_t in[2];
    wchar_t mapped[4];
    const int units = to_utf16(cp, in);
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, units, mapped, 4, nullptr, nullptr, 0);
    if (n == 1 && (mapped[0] < 0xD800 || mapped[0] > 0xDFFF)) return mapped[0];
    if (n == 2 && mapped[0] >= 0xD800 && mapped[0] <= 0xDBFF && mapped[1] >= 0xDC00 && mapped[1] <= 0xDFFF)
        return 0x10000 + ((static_cast<unsigned int>(mapped[0]) - 0xD800) << 10) +
               (static_cast<unsigned int>(mapped[1]) - 0xDC00);
    return cp;
}

}  // namespace

std::string lower_case_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
            continue;
        }
        unsigned int cp = 0;
        const std::size_t n = utf8_sequence_length(text, i, &cp);
        if (n == 0) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        append_utf8(out, lower_code_point(cp));
        i += n;
    }
    return out;
}

}  // namespace lumvale::platform
