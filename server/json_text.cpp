/*
 * Appends JSON strings and numbers to the end of a caller's buffer, leaving commas and brackets to
 * the caller.
 */
#include "server/json_text.h"

#include <fmt/format.h>

#include <cmath>

namespace lumvale::server {

void append_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the cast, bytes of 0x80 and up could be negative and be escaped as control
        // characters.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Plain runs are copied whole: in a"b the quote at 1 flushes "a", and "b" follows after
        // the loop.
        out.append(s.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + plain_from, s.size() - plain_from);
    out += '"';
}

void append_json_number(std::string& out, double value) {
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value)) value = 0;
    fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_json_number(std::string& out, std::int64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace lumvale::server
