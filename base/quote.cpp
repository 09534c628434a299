/*
 * Turns text into a printable form, quoted or bare. Both forms go through append_escaped, which
 * walks the text one UTF-8 sequence at a time; its two settings decide what is escaped besides
 * control characters.
 */
#include "base/quote.h"

#include <cstdio>

#include "base/utf8.h"

namespace lumvale {

namespace {

void append_hex(std::string& out, unsigned int value) {
    // Room for the backslash, the x, two digits and the terminator; the mask keeps it to two
    // digits.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", value & 0xFF);
    out += buf;
}

// Appends `text` with control characters escaped; the backslash too when
// `escape_backslash`, and `quote` when not 0.
void append_escaped(std::string& out, std::string_view text, char quote, bool escape_backslash) {
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            unsigned int cp;
            // A length of 0 marks an invalid byte, which falls through to the branches below and
            // is written as \xNN on its own.
            std::size_t len = utf8_sequence_length(text, i, &cp);
            // The code point is printed, not its bytes: U+0085 is stored as C2 85 and shows as
            // \x85.
            if (len > 0 && cp <= 0x9F) {
                append_hex(out, cp);  // C1 control: ESC's 8-bit twins
                i += len;
                continue;
            }
            if (len > 0) {
                out.append(text.substr(i, len));
                i += len;
                continue;
            }
        }
        // The test for 0 keeps a zero byte in the text from being taken for the quote.
        if ((escape_backslash && c == '\\') || (quote != 0 && c == static_cast<unsigned char>(quote))) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            append_hex(out, c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
}

// Errs on the side of yes: an accented letter counts here, though the full pass then leaves it
// unchanged.
bool needs_escape(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F) return true;
    return false;
}

}  // namespace

std::string quote_text(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // "it's" gets double quotes; a text with both kinds gets single ones, and its single quotes
    // are escaped.
    char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    append_escaped(out, text, q, true);
    out += q;
    return out;
}

std::string escape_controls(std::string_view text, bool escape_backslash) {
    // Most lines are plain ASCII: hand them back without a second pass.
    if (!needs_escape(text) && (!escape_backslash || text.find('\\') == std::string_view::npos))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    append_escaped(out, text, 0, escape_backslash);
    return out;
}

}  // namespace lumvale
