/*
 * Checks the edge finders on short texts: a table of start and expected end for json_value_end,
 * then single calls of skip_json_space.
 */
#include "engine/json_span.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lumvale;

TEST(JsonSpan, FindsWhereEachKindOfValueEnds) {
    struct Case {
        std::string text;
        std::size_t pos;
        // Counted from the start of the text, not from `pos`: in "x, [1]" the value at 3 is three
        // characters long and ends at 6. Nothing means that no end can be given.
        std::optional<std::size_t> end;
    } cases[] = {
        {R"("abc", 1)", 0, 5},
        {R"("a\"b" x)", 0, 6},          // an escaped quote does not close
        {R"("a\\" x)", 0, 5},           // an escaped backslash does
        {R"("a\\\"" x)", 0, 7},
        {R"("never closed)", 0, std::nullopt},
        {R"("ends in an escape\)", 0, std::nullopt},
        {R"({"a": [1, {"b": "]}"}]}, 2)", 0, 23},  // brackets inside strings do not count
        {R"([[[]]])", 0, 6},
        {R"([1, 2)", 0, std::nullopt},
        {R"([1, 2})", 0, std::nullopt},  // closed by the wrong kind
        {R"({"a": [}])", 0, std::nullopt},
        {"12.5e3, 4", 0, 6},
        {"true}", 0, 4},
        {"null\n", 0, 4},
        {"-1:", 0, 2},
        {"x, [1]", 3, 6},
        {"", 0, std::nullopt},
        {"[1]", 3, std::nullopt},        // at the end
        {", 1", 0, std::nullopt},
        {"] 1", 0, std::nullopt},
        {"} 1", 0, std::nullopt},
        {": 1", 0, std::nullopt},
    };
    // The text and position are printed because all cases fail on this same line.
    for (const auto& c : cases) EXPECT_EQ(json_value_end(c.text, c.pos), c.end) << c.text << " at " << c.pos;
}

TEST(JsonSpan, SkipsOnlyJsonWhitespace) {
    EXPECT_EQ(skip_json_space(" \t\r\n x", 0), 5u);
    EXPECT_EQ(skip_json_space("x ", 0), 0u);
    // Starting inside the blanks and finding nothing else gives the length of the text.
    EXPECT_EQ(skip_json_space("  ", 1), 2u);
    EXPECT_EQ(skip_json_space("\v x", 0), 0u);  // not JSON whitespace
}
