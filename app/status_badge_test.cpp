#include "app/status_badge.h"

#include <gtest/gtest.h>

#include <string>

#include "app/palette.h"

using namespace lumvale;

TEST(BadgeLook, GlyphAndColoursPerState) {
    struct Case {
        const char* state;
        const char* glyph;
        const char* circle;
        const char* sub_colour;
    } cases[] = {
        {"ok", "✓", C_INDIGO, C_MUT},
        {"syncing", "⟳", C_WARN, C_MUT},
        {"checking", "⟳", C_MUT, C_MUT},
        {"error", "!", C_DANGER, C_MUT},
        {"paused", "‖", C_MUT, C_MUT},
        {"blocked", "⛔", C_DANGER, C_DANGER},
        {"idle", "•", C_FAINT, C_MUT},
        {"", "•", C_FAINT, C_MUT},
        {"OK", "•", C_FAINT, C_MUT},  // names are exact
        {"offline", "•", C_FAINT, C_MUT},
    };
    for (const auto& c : cases) {
        const BadgeLook look = badge_look(c.state);
        EXPECT_EQ(std::string(look.glyph), c.glyph) << c.state;
        EXPECT_EQ(std::string(look.circle), c.circle) << c.state;
        EXPECT_EQ(std::string(look.sub_colour), c.sub_colour) << c.state;
    }
}
