/*
 * Sets the process-wide update actions and policy case by case and reads them back through the
 * getters, including the case without actions.
 */
#include "app/update_actions.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(WindowUpdateActions, TheWindowGetsWhatItsStartSet) {
    struct Case {
        const char* name;
        bool with_actions;
        UpdatePolicy settings;
    } cases[] = {
        {"none set", false, {}},
        {"actions with the shipped settings", true, {}},
        {"actions with a shorter countdown and postponement", true, {86400, 22, 3, 120, 900, 3600}},
    };
    for (const auto& c : cases) {
        auto actions = c.with_actions ? std::make_shared<UpdateActions>() : nullptr;
        set_window_update_actions(actions, c.settings);
        // Compares pointers, so the very same object must come back; without actions both are
        // null.
        EXPECT_EQ(window_update_actions(), actions) << c.name;
        const UpdatePolicy got = window_update_policy();
        EXPECT_EQ(got.window_start, c.settings.window_start) << c.name;
        EXPECT_EQ(got.window_end, c.settings.window_end) << c.name;
        EXPECT_EQ(got.countdown_secs, c.settings.countdown_secs) << c.name;
        EXPECT_EQ(got.defer_secs, c.settings.defer_secs) << c.name;
    }
    // The slot outlives this test, so it is emptied for whatever runs next in the process.
    set_window_update_actions(nullptr);
}
