/*
 * Checks the translation of the settings and the presence of the actions; no action is run, so the
 * update core does no work here.
 */
#include "app/core_update_actions.h"

#include <gtest/gtest.h>

namespace lumvale {
namespace {

TEST(CoreUpdateActions, ThePolicyTakesEverySettingOfTheCore) {
    // Every value is different, so two fields swapped in the translation would show. The window
    // from 22 to 3 passes through unchanged although its end is the smaller number.
    UpdateSettings s;
    s.force_after_secs = 7200;
    s.force_window_start = 22;
    s.force_window_end = 3;
    s.countdown_secs = 90;
    s.defer_secs = 1800;
    s.no_defer_after_secs = 43200;
    const UpdatePolicy p = update_policy_of(s);
    EXPECT_EQ(p.force_after_secs, 7200);
    EXPECT_EQ(p.window_start, 22);
    EXPECT_EQ(p.window_end, 3);
    EXPECT_EQ(p.countdown_secs, 90);
    EXPECT_EQ(p.defer_secs, 1800);
    EXPECT_EQ(p.no_defer_after_secs, 43200);
}

TEST(CoreUpdateActions, EveryActionTheWindowCallsIsThere) {
    const auto actions = core_update_actions();
    ASSERT_TRUE(actions);
    // Tests only that each action is set; none of them is called.
    EXPECT_TRUE(actions->staged && actions->check_now && actions->check_for_push && actions->apply &&
                actions->report_status && actions->send_report);
    // Left empty by core_update_actions(), so whoever uses the actions has to supply it.
    EXPECT_FALSE(actions->transfer_active) << "the view's transfer card decides";
}

}  // namespace
}  // namespace lumvale
