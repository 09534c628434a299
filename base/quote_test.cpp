/*
 * Two tables of inputs and exact outputs, one for the quoted form and one for the bare form with
 * backslashes left alone.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

using lumvale::escape_controls;
using lumvale::quote_text;

TEST(QuoteText, Table) {
    // The "bad\xff" literal is split because a hex escape would swallow the b of "byte" as another
    // digit.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Docs/a.txt", "'Docs/a.txt'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {"tab\there\nline", "'tab\\there\\nline'"},
        {"back\\slash", "'back\\\\slash'"},
        {"Grüße", "'Grüße'"},
        {std::string("bad\xff" "byte"), "'bad\\xffbyte'"},
        {std::string("nul\x01"), "'nul\\x01'"},
        {"c1\u0085next", "'c1\\x85next'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << "input: " << c.in;
}

TEST(EscapeControls, Table) {
    // The explicit length 7 keeps the text after the embedded zero byte. U+009B and the raw byte
    // 0x9b print alike, one as a C1 control and one as invalid UTF-8; U+00A0, the first code point
    // past the C1 range, is kept.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain Docs/a.txt", "plain Docs/a.txt"},
        {"", ""},
        {"  \u2191 r\u00e9sum\u00e9 \u2713", "  \u2191 r\u00e9sum\u00e9 \u2713"},
        {"it's \"quoted\" back\\slash", "it's \"quoted\" back\\slash"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"clear\x1b[2J", "clear\\x1b[2J"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\u009b2J nel\u0085 pad\u0080", "csi\\x9b2J nel\\x85 pad\\x80"},
        {"nbsp\u00a0kept", "nbsp\u00a0kept"},
        {std::string("raw\x9b" "byte"), "raw\\x9bbyte"},
        {"'Docs/a\\nb'", "'Docs/a\\nb'"},
    };
    // The input is shown through quote_text, so a failing case does not send raw control
    // characters to the terminal.
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << "input: " << quote_text(c.in);
}
