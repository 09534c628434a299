// The two files-on-demand dialogs, reached for real against a reference
// server: neither may be blank, and each must show the texts a person needs.
#include "app/screens/fod_screen_states.h"

#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/screens/widget_texts.h"

using namespace lumvale;

TEST(FodScreenStates, BothDialogsAreReachedDrawnAndShowTheirTexts) {
    gui_test::gui_test_app();
    std::vector<std::string> seen;
    run_fod_screen_states([&](const ScreenShot& s) {
        seen.push_back(s.name);
        EXPECT_FALSE(looks_blank(s.image)) << s.name << " is blank";
        for (const auto& want : s.required) {
            EXPECT_TRUE(shows_text(s.texts, want)) << s.name << " does not show \"" << want << "\"";
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"fod-free-up-space", "fod-files-on-demand"}));
}
