/*
 * Decodes and encodes UTF-8 one code point at a time. The strict decoder returns a length that its
 * callers add to their index, with 0 meaning ill-formed. The validity check stops at the first 0,
 * while the prefix cut turns it into a step of one byte, so both loops always move forward.
 */
#include "base/utf8.h"

namespace lumvale {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, unsigned int* cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t len;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, so the range starts at 0xC2 and the
    // final check needs no case for length 2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        *cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        *cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        *cp = c & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which reads s[i + k] unchecked.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        *cp = (*cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000, past the top; both are
    // refused here.
    if ((len == 3 && *cp < 0x800) || (len == 4 && (*cp < 0x10000 || *cp > 0x10FFFF)) ||
        (*cp >= 0xD800 && *cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned int cp;
        std::size_t n = utf8_sequence_length(s, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < limit; ++count) {
        unsigned int cp;
        std::size_t n = utf8_sequence_length(text, i, &cp);
        i += n == 0 ? 1 : n;
    }
    return text.substr(0, i);
}

void append_utf8(std::string& out, unsigned int cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace lumvale
