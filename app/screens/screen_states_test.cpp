// Every screen state of the window, reached for real against a reference
// server: none may be blank, and each must show the texts a person needs.
#include "app/screens/screen_states.h"

#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/screens/widget_texts.h"

using namespace lumvale;

TEST(ScreenStates, EveryStateIsReachedDrawnAndShowsItsTexts) {
    gui_test::gui_test_app();
    std::vector<std::string> seen;
    run_screen_states([&](const ScreenShot& s) {
        seen.push_back(s.name);
        EXPECT_FALSE(looks_blank(s.image)) << s.name << " is blank";
        EXPECT_GE(s.image.width(), 680) << s.name;
        EXPECT_GE(s.image.height(), 560) << s.name;
        EXPECT_EQ(s.clipped, std::vector<std::string>{}) << s.name << ": buttons whose label is cut";
        for (const auto& want : s.required) {
            EXPECT_TRUE(shows_text(s.texts, want)) << s.name << " does not show \"" << want << "\"";
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"wizard-empty", "wizard-wrong-password", "main-up-to-date",
                                              "main-syncing", "main-conflict", "settings", "folders", "sign-out",
                                              "main-offline"}));
}
