/*
 * Writes bytes as lowercase hex, either onto a caller's string or into a new one.
 */
#include "base/hex.h"

namespace lumvale {

void append_hex_lower(std::string& out, const unsigned char* bytes, std::size_t len) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < len; ++i) {
        // High half first: 0xA7 gives 'a', then '7'.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
}

std::string hex_lower(const unsigned char* bytes, std::size_t len) {
    std::string out;
    out.reserve(2 * len);
    append_hex_lower(out, bytes, len);
    return out;
}

}  // namespace lumvale
