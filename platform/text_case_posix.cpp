/*
 * Lowers UTF-8 text in one pass, decoding, mapping and encoding one code point at a time.
 */
#include "platform/text_case.h"

#include <utf8proc.h>

namespace lumvale::platform {

std::string lower_case_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A byte that starts no valid sequence is copied alone and decoding resumes at the next
        // one, so "A\xff\xc3Z" still gets its Z lowered.
        if (n <= 0) {
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        } else {
            utf8proc_uint8_t buf[4];
            utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
        }
        // Steps by the bytes read, not the m written: U+212A takes three and its "k" one.
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace lumvale::platform
