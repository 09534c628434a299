/*
 * Checks the prefix cut and the encoder against tables of literal bytes. The cut is tried with
 * sequences of one to four bytes, stray bytes and a truncated sequence. The encoder's output is
 * compared with the expected bytes and then decoded again, so the two directions check each other.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

using lumvale::first_characters;

TEST(FirstCharacters, CutsAtCharacterBoundaries) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 5, "ab"},
        {"", 4, ""},
        {"abc", 0, ""},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},          // two-byte characters
        {"a\u2713b", 2, "a\u2713"},                         // three bytes
        {"\U0001F600\U0001F600", 1, "\U0001F600"},          // four bytes
        {std::string("\xff\xfe" "a"), 2, std::string("\xff\xfe")},  // stray bytes count one each
        {std::string("a\xe2\x9c"), 3, std::string("a\xe2\x9c")},    // a cut sequence: its bytes one each
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(first_characters(c.in, c.limit)), c.out) << c.in << " / " << c.limit;
}

namespace lumvale {
namespace {

TEST(AppendUtf8, EncodesEachLengthAndDecodesBack) {
    struct Case {
        unsigned int cp;
        const char* bytes;
    };
    // Values sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000.
    const Case cases[] = {
        {0x41, "A"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"},   {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the encoder appends instead of overwriting, and makes the
        // decoder start at index 1.
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << c.cp;
        unsigned int back = 0;
        EXPECT_EQ(utf8_sequence_length(out, 1, &back), out.size() - 1) << std::hex << c.cp;
        EXPECT_EQ(back, c.cp);
    }
}

}  // namespace
}  // namespace lumvale
