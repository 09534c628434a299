/*
 * Pins the exact sentences built by autosync_line and connected_as_line, including the fallback to
 * five minutes for unusable settings.
 */
#include "app/main_view_texts.h"

#include <gtest/gtest.h>

using namespace lumvale;

// Two fallbacks give the same text. The string "60" is not a number, so configured_interval
// returns 300; the number 120 is kept, but interval_label finds no entry for it. Zero is tested
// before the label lookup and gives the manual line.
TEST(AutosyncLine, IntervalLabelOrManualOnly) {
    struct Case {
        const char* name;
        const char* conf;
        const char* line;
    } cases[] = {
        {"absent means five minutes", "{}", "Syncing automatically · every 5 min"},
        {"one minute", R"({"interval": 60})", "Syncing automatically · every 1 min"},
        {"five minutes", R"({"interval": 300})", "Syncing automatically · every 5 min"},
        {"fifteen minutes", R"({"interval": 900})", "Syncing automatically · every 15 min"},
        {"manual only", R"({"interval": 0})", "Automatic sync is off (manual only)"},
        {"a value not in the table reads five minutes", R"({"interval": 120})", "Syncing automatically · every 5 min"},
        {"not a number counts as absent", R"({"interval": "60"})", "Syncing automatically · every 5 min"},
        {"not an object", "null", "Syncing automatically · every 5 min"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autosync_line(nlohmann::json::parse(c.conf)), c.line) << c.name;
    }
}

TEST(ConnectedAsLine, NamesTheAccount) {
    EXPECT_EQ(connected_as_line("Alice"), "Connected as Alice");
    EXPECT_EQ(connected_as_line(""), "Connected as ");
}
