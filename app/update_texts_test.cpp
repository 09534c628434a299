/*
 * Pins the wording and the arithmetic behind the update banner, the install countdowns, the check
 * phases and the forced-install window. Each test is a table of named cases fed through one loop,
 * so a failing row prints its name and, where EXPECT is used, the rows after it still run. Texts
 * are compared whole, so a changed dash, ellipsis or plural has to be changed here too. Hours,
 * seconds and widths are passed in as plain numbers, so no result depends on the time of day or on
 * a real window.
 */
#include "app/update_texts.h"

#include <gtest/gtest.h>

#include "app/palette.h"

using namespace lumvale;

// The window is half-open: the start hour is inside and the end hour is not. A start later than
// the end crosses midnight, so 22 to 3 accepts 22, 23, 0 and 2 but refuses 3 and 21. Equal hours
// mean the whole day, not an empty window.
TEST(UpdateTexts, ForceWindowHours) {
    struct Case {
        const char* name;
        int hour, start, end;
        bool inside;
    } cases[] = {
        {"defaults, before", 1, 2, 6, false},
        {"defaults, opening hour", 2, 2, 6, true},
        {"defaults, 03:00", 3, 2, 6, true},
        {"defaults, last hour", 5, 2, 6, true},
        {"defaults, closing hour excluded", 6, 2, 6, false},
        {"defaults, noon", 12, 2, 6, false},
        {"crossing midnight, 22:00", 22, 22, 3, true},
        {"crossing midnight, 23:00", 23, 22, 3, true},
        {"crossing midnight, 00:00", 0, 22, 3, true},
        {"crossing midnight, 02:00", 2, 22, 3, true},
        {"crossing midnight, 03:00", 3, 22, 3, false},
        {"crossing midnight, 21:00", 21, 22, 3, false},
        {"start equals end, always", 14, 4, 4, true},
    };
    for (const auto& c : cases) EXPECT_EQ(in_force_window(c.hour, c.start, c.end), c.inside) << c.name;
}

// The clock form pads seconds to two digits but not minutes: 61 gives "1:01" and 59 gives "0:59".
// The forced countdown embeds that same form, while the push countdown counts in words and drops
// the plural "s" at exactly one second.
TEST(UpdateTexts, BannerAndCountdownWords) {
    struct Case {
        const char* name;
        // Filled while the table is built, so each message function has already run before the
        // loop starts.
        std::string got;
        const char* want;
    } cases[] = {
        {"ready", ready_message(ReadyKind::ready, "3.18.0"),
         "Update ready — version 3.18.0. Install when you're ready; your work won't be interrupted."},
        {"past deadline", ready_message(ReadyKind::past_deadline, "3.18.0"),
         "Update ready — version 3.18.0. It will install automatically during the early-morning idle hours if you "
         "don't install it first."},
        {"postponed", ready_message(ReadyKind::postponed, "3.18.0"),
         "Update postponed — version 3.18.0. It'll ask again shortly; you can install it now anytime."},
        {"clock at start", countdown_clock(600), "10:00"},
        {"clock a minute before the end", countdown_clock(59), "0:59"},
        {"clock at 61 s", countdown_clock(61), "1:01"},
        {"countdown with Later", forced_countdown_message(600, true),
         "Update will install automatically in 10:00 — the app will reload. Choose Later to postpone an hour, or "
         "Install now."},
        {"countdown without Later", forced_countdown_message(59, false),
         "Update will install automatically in 0:59 — the app will reload. This update can no longer be postponed."},
        {"postponed for the default hour", postponed_for_message(3600),
         "Update postponed for 60 minutes. It'll ask again then — or install it now anytime."},
        {"push, ten seconds", push_countdown_message(10), "Installing app — reloading in 10 seconds…"},
        {"push, two seconds", push_countdown_message(2), "Installing app — reloading in 2 seconds…"},
        {"push, one second", push_countdown_message(1), "Installing app — reloading in 1 second…"},
        {"ready, click", update_ready_click_line("3.18.0"), "Update ready: v3.18.0. Click to install and reload."},
        {"latest", latest_version_line("3.17.0"), "You're on the latest version (v3.17.0)."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Dividing by 60 leaves exact halves at 90, 150 and 210 seconds. The 150 row is the telling one:
// 2.5 goes to 2, where rounding halves up would give 3. Ten seconds rounds to 0 and is lifted to
// 1.
TEST(UpdateTexts, DeferMinutesRoundHalvesToEvenAndNeverBelowOne) {
    struct Case {
        const char* name;
        double secs;
        int minutes;
    } cases[] = {
        {"an hour", 3600, 60}, {"90 s is 1.5, to 2", 90, 2}, {"150 s is 2.5, to 2", 150, 2},
        {"210 s is 3.5, to 4", 210, 4}, {"10 s, at least 1", 10, 1}, {"0 s, at least 1", 0, 1},
        {"100 s to 2", 100, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(defer_minutes(c.secs), c.minutes) << c.name;
}

TEST(UpdateTexts, CheckPhaseLines) {
    struct Case {
        const char* name;
        const char* phase;
        const char* text;  // null: no line
        const char* colour;
    } cases[] = {
        {"checking", "checking", "Checking for updates…", C_MUT},
        {"downloading", "downloading", "Downloading update v3.18.0… this can take a minute.", C_INDIGO},
        {"verifying", "verifying", "Verifying update v3.18.0…", C_INDIGO},
        {"busy", "busy", "Update v3.18.0 available — it'll download once the current sync finishes.", C_MUT},
        {"unknown", "staging", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto line = check_phase_line(c.phase, "3.18.0");
        // Both sides must agree on whether there is a line at all. This is an ASSERT because the
        // checks below dereference the optional.
        ASSERT_EQ(line.has_value(), c.text != nullptr) << c.name;
        // The unknown phase stops here, as its expected text is null and there is nothing to
        // compare.
        if (!line) continue;
        EXPECT_EQ(line->text, c.text) << c.name;
        EXPECT_EQ(line->colour, c.colour) << c.name;
    }
}

// With 740 pixels and a 150 pixel install button, 66 and then 158 come off, leaving 516; a 70
// pixel Later button takes 80 more, leaving 436. An unknown install width (-1) reserves 190
// instead. At 300 pixels the sum would be -4, so the floor of 180 applies.
TEST(UpdateTexts, BannerWrapWidthKeepsRoomForTheButtons) {
    struct Case {
        const char* name;
        int width, install, later;
        // Empty when the banner has no real width yet, which is a different answer from the 180
        // floor.
        std::optional<int> wrap;
    } cases[] = {
        {"not laid out", 1, 150, -1, std::nullopt},
        {"install only", 740, 150, -1, 740 - 66 - 158},
        {"install and Later", 740, 150, 70, 740 - 66 - 158 - 80},
        {"install width unknown", 740, -1, -1, 740 - 66 - 190},
        {"narrow keeps 180", 300, 150, 70, 180},
    };
    for (const auto& c : cases) EXPECT_EQ(banner_wrap_width(c.width, c.install, c.later), c.wrap) << c.name;
}
