#include "engine/json_span.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lumvale;

// In a whole text: where each kind of value ends, or that it cannot.
TEST(JsonSpan, FindsWhereEachKindOfValueEnds) {
    struct Case {
        std::string text;
        std::size_t pos;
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
        {"12", 0, 2},                    // a word at the end of a whole text is whole
        {"x, [1]", 3, 6},
        {"", 0, std::nullopt},
        {"[1]", 3, std::nullopt},        // at the end
        {", 1", 0, std::nullopt},
        {"] 1", 0, std::nullopt},
        {"} 1", 0, std::nullopt},
        {": 1", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonValueExtent e = json_value_extent(c.text, c.pos, false);
        if (c.end) {
            EXPECT_EQ(e.kind, JsonValueExtent::whole) << c.text << " at " << c.pos;
            EXPECT_EQ(e.end, *c.end) << c.text << " at " << c.pos;
        } else {
            EXPECT_EQ(e.kind, JsonValueExtent::broken) << c.text << " at " << c.pos;
        }
    }
}

// In a text still arriving: a value its end cuts short waits for more, one
// that can never end well is broken at once, and a whole one ends where it
// would in the whole text.
TEST(JsonSpan, TellsAValueCutShortFromABrokenOne) {
    using K = JsonValueExtent::Kind;
    struct Case {
        std::string text;
        K kind;
        std::size_t end;
    } cases[] = {
        {R"("never closed)", K::cut_short, 0},
        {R"("ends in an escape\)", K::cut_short, 0},
        {R"({"a": [1, "]}")", K::cut_short, 0},
        {"12", K::cut_short, 0},         // more digits may follow
        {"tru", K::cut_short, 0},
        {"", K::cut_short, 0},
        {"12 ", K::whole, 2},
        {R"({"a": [1]} x)", K::whole, 10},
        {R"([1, 2})", K::broken, 0},
        {"] 1", K::broken, 0},
        {", 1", K::broken, 0},
    };
    for (const auto& c : cases) {
        const JsonValueExtent e = json_value_extent(c.text, 0, true);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        if (c.kind == K::whole) {
            EXPECT_EQ(e.end, c.end) << c.text;
        }
    }
}

TEST(JsonSpan, SkipsOnlyJsonWhitespace) {
    EXPECT_EQ(skip_json_space(" \t\r\n x", 0), 5u);
    EXPECT_EQ(skip_json_space("x ", 0), 0u);
    // Starting inside the blanks and finding nothing else gives the length of the text.
    EXPECT_EQ(skip_json_space("  ", 1), 2u);
    EXPECT_EQ(skip_json_space("\v x", 0), 0u);  // not JSON whitespace
}
