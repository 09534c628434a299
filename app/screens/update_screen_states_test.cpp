// The update banner's screens, reached through the window's own wiring:
// none blank, each with the texts a person needs.
#include "app/screens/update_screen_states.h"

#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/screens/widget_texts.h"

using namespace lumvale;

TEST(UpdateScreenStates, EveryBannerStateIsReachedDrawnAndShowsItsTexts) {
    gui_test::gui_test_app();
    std::vector<std::string> seen;
    run_update_screen_states([&](const ScreenShot& s) {
        seen.push_back(s.name);
        EXPECT_FALSE(looks_blank(s.image)) << s.name << " is blank";
        EXPECT_GE(s.image.width(), 680) << s.name;
        EXPECT_GE(s.image.height(), 560) << s.name;
        for (const auto& want : s.required) {
            EXPECT_TRUE(shows_text(s.texts, want)) << s.name << " does not show \"" << want << "\"";
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"update-offered", "update-forced-countdown", "update-postponed",
                                              "update-operator-notice"}));
}
