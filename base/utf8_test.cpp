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
