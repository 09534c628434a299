/*
 * Reads, formats and writes whole JSON documents, and offers append helpers for writers that build
 * a document piece by piece. Both kinds of value, plain and key-ordered, become text through
 * to_json_text and reach atomic_write as one finished string. The append helpers add no commas or
 * brackets; those stay with the caller.
 */
#include "base/json_file.h"

namespace lumvale {

nlohmann::json read_json_file(const std::filesystem::path& path) {
    // Outside the try, so a read failure keeps its own type and only a parse failure becomes
    // BadJson.
    std::string text = read_file_text(path);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw BadJson(path.string() + ": not valid JSON (" + e.what() + ")");
    }
}

std::string to_json_text(const nlohmann::json& value, int indent) {
    // `true` asks for ASCII output. With `replace`, invalid UTF-8 becomes U+FFFD; the default
    // handler would throw, and one badly encoded name would stop the whole write.
    return value.dump(indent, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

template <class Json>
static void write_json(const std::filesystem::path& path, const Json& value, int indent,
                       const AtomicWriteOptions& options) {
    std::string text = to_json_text(value, indent);
    if (indent >= 0) text += '\n';
    atomic_write(path, text, options);
}

void write_json_file(const std::filesystem::path& path, const nlohmann::json& value, int indent,
                     const AtomicWriteOptions& options) {
    write_json(path, value, indent, options);
}

void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     int indent, const AtomicWriteOptions& options) {
    write_json(path, value, indent, options);
}

}  // namespace lumvale

#include <fmt/format.h>

#include <cmath>

#include "base/utf8.h"

namespace lumvale {

namespace {

void append_u16(std::string& out, unsigned int u) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(u >> 12) & 0xF];
    out += hex[(u >> 8) & 0xF];
    out += hex[(u >> 4) & 0xF];
    out += hex[u & 0xF];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape at all: copy each such run in one piece.
        std::size_t plain = i;
        while (plain < text.size()) {
            unsigned char p = static_cast<unsigned char>(text[plain]);
            // DEL (0x7F) counts as plain, because JSON requires escapes only below 0x20 and for
            // the quote and backslash.
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
            ++plain;
        }
        out.append(text, i, plain - i);
        i = plain;
        if (i == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        append_u16(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        unsigned int cp = 0;
        std::size_t len = utf8_sequence_length(text, i, &cp);
        // An invalid byte costs one replacement and one step, so the scan always moves on and
        // resumes at the very next byte.
        if (len == 0) {
            append_u16(out, 0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its top bits 0x3D give
            // D83D and its low ten bits 0x200 give DE00.
            cp -= 0x10000;
            append_u16(out, 0xD800 + (cp >> 10));
            append_u16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_u16(out, cp);
        }
        i += len;
    }
    out += '"';
}

void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    // Limits the search below to this number: a dot already in `out` would hide a missing
    // fraction.
    std::size_t start = out.size();
    fmt::format_to(std::back_inserter(out), "{}", value);
    // 1700000000 formats without a fraction and gains ".0", while 1e+21 has an exponent and stays
    // as it is.
    if (out.find_first_of(".eEn", start) == std::string::npos) out += ".0";
}

}  // namespace lumvale
