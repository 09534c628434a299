/*
 * Drives UpdateFlow with plain values for the clock, the local hour and the staged build, so no
 * widget, timer or network takes part. The tables build a new flow for each row, because
 * countdowns, postponements, pushes and checks leave state in the object. Within a row the calls
 * keep the order of real use: a countdown is started before it is ticked or postponed, a push is
 * begun before its preparation is reported, and a check is begun before its phases arrive.
 * Expected texts are written out here, so a change of wording in the app has to be repeated in
 * these tables.
 */
#include "app/update_flow.h"

#include <gtest/gtest.h>

#include "app/palette.h"

using namespace lumvale;

namespace {

// A fixed clock in epoch seconds, so ages do not depend on when the tests run. Whole seconds of
// this size are exact in a double, which lets sums such as NOW + 3600 be compared with EXPECT_EQ.
constexpr double NOW = 1'800'000'000;
constexpr double HOUR = 3600;

// An age of 25 hours becomes a staging time of NOW - 90000. The version is the one the expected
// messages repeat.
StagedInfo staged_hours_ago(double hours) { return StagedInfo{"3.18.0", NOW - hours * HOUR}; }

}  // namespace

// Forcing needs everything at once: a build past its deadline, an hour inside the window, no
// transfer and no running postponement. The ages 23 and 25 hours lie on either side of the default
// deadline, and the hours 3 and 12 inside and outside the default window. Each later row takes one
// condition away from the forcing row and expects a calm banner instead.
TEST(UpdateFlow, RefreshDecidesBetweenHidingShowingAndForcing) {
    struct Case {
        const char* name;
        std::optional<StagedInfo> staged;
        int hour;
        bool transfer;
        // When a postponement ends, or 0 for none. The end itself no longer counts as postponed:
        // NOW + 60 still holds the countdown back, NOW lets it start.
        double deferred_until;
        RefreshStep::Kind kind;
        const char* message_start;  // for show
    } cases[] = {
        {"nothing staged", std::nullopt, 12, false, 0, RefreshStep::hide, ""},
        {"23 h old at noon", staged_hours_ago(23), 12, false, 0, RefreshStep::show, "Update ready — version 3.18.0. Install when"},
        {"23 h old at 03:00", staged_hours_ago(23), 3, false, 0, RefreshStep::show, "Update ready — version 3.18.0. Install when"},
        {"25 h old at noon", staged_hours_ago(25), 12, false, 0, RefreshStep::show, "Update ready — version 3.18.0. It will install automatically"},
        {"25 h old at 03:00", staged_hours_ago(25), 3, false, 0, RefreshStep::start_countdown, ""},
        {"25 h old at 03:00 with a transfer", staged_hours_ago(25), 3, true, 0, RefreshStep::show, "Update ready — version 3.18.0. It will install automatically"},
        {"25 h old at 03:00, postponed", staged_hours_ago(25), 3, false, NOW + 60, RefreshStep::show, "Update postponed — version 3.18.0."},
        {"25 h old at 03:00, postponement over", staged_hours_ago(25), 3, false, NOW, RefreshStep::start_countdown, ""},
        {"no staging time counts as new", StagedInfo{"3.18.0", std::nullopt}, 3, false, 0, RefreshStep::show, "Update ready — version 3.18.0. Install when"},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        // defer() adds defer_secs to the time it is given, so that amount is taken off first. With
        // 3600 seconds, an end at NOW + 60 means pressing "Later" at NOW - 3540. The countdown has
        // to come first, as it is what "Later" postpones.
        if (c.deferred_until > 0) {
            // A postponement is only made through "Later".
            ASSERT_TRUE(flow.start_countdown(staged_hours_ago(25), NOW)) << c.name;
            ASSERT_TRUE(flow.defer(c.deferred_until - flow.settings().defer_secs)) << c.name;
        }
        // Hour and transfer reach refresh() only as the single answer of ok_to_force(); age and
        // postponement are weighed inside refresh().
        const RefreshStep step = flow.refresh(c.staged, NOW, flow.ok_to_force(c.hour, c.transfer));
        EXPECT_EQ(step.kind, c.kind) << c.name;
        // The look is only meant for a show step, so the other kinds have nothing more to compare.
        if (c.kind != RefreshStep::show) continue;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the message begins with the expected words.
        EXPECT_EQ(step.look.message.rfind(c.message_start, 0), 0u) << c.name << ": " << step.look.message;
        EXPECT_EQ(step.look.style, BannerStyle::calm) << c.name;
        EXPECT_EQ(step.look.install_label, "Install and reload app") << c.name;
        // "Later" belongs to a running countdown, so the calm banner lacks it even past the
        // deadline.
        EXPECT_FALSE(step.look.later_visible) << c.name;
    }
}

// The ages 47 and 49 hours lie on either side of the default cut-off. Crossing it takes "Later"
// away and changes the message and the log line, but the countdown keeps its 600 seconds.
TEST(UpdateFlow, CountdownOffersLaterUntilTheHardCutOff) {
    struct Case {
        const char* name;
        double age_hours;
        bool later;
        const char* log;
        const char* message;
    } cases[] = {
        {"25 h", 25, true,
         "update: staged past deadline with app running — starting 600s forced-install countdown (Later offered)",
         "Update will install automatically in 10:00 — the app will reload. Choose Later to postpone an hour, or "
         "Install now."},
        {"47 h", 47, true,
         "update: staged past deadline with app running — starting 600s forced-install countdown (Later offered)",
         nullptr},
        {"49 h", 49, false,
         "update: staged past deadline with app running — starting 600s forced-install countdown (Later withdrawn)",
         "Update will install automatically in 10:00 — the app will reload. This update can no longer be postponed."},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        auto start = flow.start_countdown(staged_hours_ago(c.age_hours), NOW);
        ASSERT_TRUE(start) << c.name;
        EXPECT_EQ(start->secs, 600) << c.name;
        EXPECT_EQ(start->log_line, c.log) << c.name;
        EXPECT_EQ(start->look.style, BannerStyle::warning) << c.name;
        EXPECT_EQ(start->look.install_label, "Install now") << c.name;
        EXPECT_EQ(start->look.later_visible, c.later) << c.name;
        // A null message means the text is not compared in that row; the check is needed because
        // comparing a std::string with a null pointer is undefined.
        if (c.message) {
            EXPECT_EQ(start->look.message, c.message) << c.name;
        }
        EXPECT_TRUE(flow.countdown_owns_banner()) << c.name;
        // The running countdown owns the banner, so a second start is refused and cannot set the
        // clock back to ten minutes.
        EXPECT_FALSE(flow.start_countdown(staged_hours_ago(c.age_hours), NOW)) << c.name << ": a second countdown";
        // Forcing is allowed and the build is old enough, yet the refresh must keep its hands off,
        // or it would overwrite the countdown's banner.
        EXPECT_EQ(flow.refresh(staged_hours_ago(c.age_hours), NOW, true).kind, RefreshStep::leave) << c.name;
    }
    // A flow without a countdown, so the refusal can only come from the missing build.
    UpdateFlow flow;
    EXPECT_FALSE(flow.start_countdown(std::nullopt, NOW)) << "nothing staged";
}

// A tick takes the seconds left, words the banner for that value and hands back the value for the
// next tick: 600 shows 10:00 and gives 599. At 0 it applies, and when the staged build has gone it
// releases the banner with time still left.
TEST(UpdateFlow, TicksCountDownThenApplyOrRelease) {
    struct Case {
        const char* name;
        bool staged;
        int remaining;
        TickStep::Kind kind;
        const char* message;
        // Compared only for the next kind; the zeros in the other rows are fillers.
        int next;
    } cases[] = {
        {"start", true, 600, TickStep::next,
         "Update will install automatically in 10:00 — the app will reload. Choose Later to postpone an hour, or "
         "Install now.", 599},
        {"a minute before the end", true, 59, TickStep::next,
         "Update will install automatically in 0:59 — the app will reload. Choose Later to postpone an hour, or "
         "Install now.", 58},
        {"the end", true, 0, TickStep::apply, "Updating now — reloading the app…", 0},
        {"stage gone", false, 300, TickStep::release, nullptr, 0},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        // The seconds left are passed to each tick, so a row can jump straight to 59 without the
        // ticks before it.
        ASSERT_TRUE(flow.start_countdown(staged_hours_ago(25), NOW)) << c.name;
        const TickStep step = flow.forced_tick(c.staged, c.remaining);
        EXPECT_EQ(step.kind, c.kind) << c.name;
        if (c.message) {
            EXPECT_EQ(step.look.message, c.message) << c.name;
        }
        if (c.kind == TickStep::next) {
            EXPECT_EQ(step.next_remaining, c.next) << c.name;
        }
        if (c.kind == TickStep::apply) {
            EXPECT_FALSE(step.look.later_visible) << c.name;
            EXPECT_FALSE(step.look.install_enabled) << c.name;
            // Keeping the banner while the build is applied stops a periodic refresh from
            // replacing the "Updating now" text.
            EXPECT_TRUE(flow.countdown_owns_banner()) << c.name << ": applying keeps the banner";
        }
        if (c.kind == TickStep::release) {
            EXPECT_FALSE(flow.countdown_owns_banner()) << c.name;
            // With the banner released, the refresh decides again, and with nothing staged it
            // hides the banner.
            EXPECT_EQ(flow.refresh(std::nullopt, NOW, true).kind, RefreshStep::hide) << c.name;
        }
    }
}

// The message rounds to whole minutes while the log keeps the seconds: 90 seconds is 1.5 minutes,
// shown as 2 and logged as 90s.
TEST(UpdateFlow, LaterPostponesOnlyWhileOffered) {
    struct Case {
        const char* name;
        double age_hours;
        double defer_secs;
        bool accepted;
        const char* message;
        const char* log;
    } cases[] = {
        {"default hour", 25, 3600, true,
         "Update postponed for 60 minutes. It'll ask again then — or install it now anytime.",
         "update: user postponed forced install by 3600s"},
        {"short postponement", 25, 90, true,
         "Update postponed for 2 minutes. It'll ask again then — or install it now anytime.",
         "update: user postponed forced install by 90s"},
        {"past the cut-off", 49, 3600, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        UpdatePolicy s;
        // The policy is set before the flow is built, because the flow keeps its own copy and
        // gives out only a const reference.
        s.defer_secs = c.defer_secs;
        UpdateFlow flow(s);
        ASSERT_TRUE(flow.start_countdown(staged_hours_ago(c.age_hours), NOW)) << c.name;
        auto step = flow.defer(NOW);
        ASSERT_EQ(step.has_value(), c.accepted) << c.name;
        if (!step) {
            // A refused "Later" changes nothing: the countdown goes on and still owns the banner.
            EXPECT_TRUE(flow.countdown_owns_banner()) << c.name;
            continue;
        }
        EXPECT_EQ(step->look.message, c.message) << c.name;
        EXPECT_EQ(step->look.style, BannerStyle::calm) << c.name;
        EXPECT_EQ(step->log_line, c.log) << c.name;
        // Ownership has to end here, or the countdown that returns after the postponement would be
        // refused as a second one.
        EXPECT_FALSE(flow.countdown_owns_banner()) << c.name;
        EXPECT_EQ(flow.deferred_until(), NOW + c.defer_secs) << c.name;
        // The return of the countdown after the postponement starts anew.
        EXPECT_TRUE(flow.start_countdown(staged_hours_ago(c.age_hours), NOW + c.defer_secs)) << c.name;
    }
}

TEST(UpdateFlow, InstallNowShowsInstallingAndHidesLater) {
    UpdateFlow flow;
    // At 25 hours the countdown offers "Later" in a warning banner, so the checks below show that
    // install_now() takes the button away and keeps the warning style.
    ASSERT_TRUE(flow.start_countdown(staged_hours_ago(25), NOW));
    const BannerLook look = flow.install_now();
    EXPECT_EQ(look.message, "Installing update — the app will reload in a moment…");
    EXPECT_EQ(look.install_label, "Installing…");
    EXPECT_FALSE(look.install_enabled);
    EXPECT_FALSE(look.later_visible);
    EXPECT_EQ(look.style, BannerStyle::warning);
}

// The notice runs from 10 down to 0, which makes eleven ticks: ten that name the seconds and a
// last one that applies.
TEST(UpdateFlow, OperatorPushCountsTenSecondsAndIgnoresASecondPush) {
    UpdateFlow flow;
    ASSERT_TRUE(flow.begin_push());
    EXPECT_FALSE(flow.begin_push()) << "a second push while one is handled";
    const PushPrep prep = flow.after_push_prep(true);
    ASSERT_TRUE(prep.install);
    EXPECT_EQ(prep.report, "installing");
    EXPECT_EQ(prep.secs, 10);
    EXPECT_EQ(prep.look.style, BannerStyle::warning);
    // The push leaves the user no choice, so both buttons are hidden, unlike in the forced
    // countdown.
    EXPECT_FALSE(prep.look.install_visible);
    EXPECT_FALSE(prep.look.later_visible);
    EXPECT_TRUE(flow.countdown_owns_banner());
    std::vector<std::string> seen;
    int remaining = prep.secs;
    // Each answer supplies the seconds for the next tick, as the one-second timer would. Any kind
    // other than next ends the loop, so an unexpected release fails the check instead of looping
    // on.
    for (;;) {
        TickStep step = flow.push_tick(true, remaining);
        seen.push_back(step.look.message);
        if (step.kind != TickStep::next) {
            EXPECT_EQ(step.kind, TickStep::apply);
            break;
        }
        remaining = step.next_remaining;
    }
    // Stops the test on a wrong count, since the indexes below would otherwise read past the end.
    // Index n holds the text for 10 - n seconds, so 8 is two seconds and 9 the singular form.
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.front(), "Installing app — reloading in 10 seconds…");
    EXPECT_EQ(seen[8], "Installing app — reloading in 2 seconds…");
    EXPECT_EQ(seen[9], "Installing app — reloading in 1 second…");
    EXPECT_EQ(seen.back(), "Installing app — reloading now…");
}

// A push may end before its notice or in the middle of it. Both ways must clear the busy flag and
// the banner's owner, or the next push would be turned away.
TEST(UpdateFlow, PushEndsWithoutABuildOrWhenTheStageGoes) {
    struct Case {
        const char* name;
        bool staged_after_prep;
        bool staged_at_tick;
        // The report is made before the notice starts, so it reads "installing" even in the row
        // whose build then disappears.
        const char* report;
    } cases[] = {
        {"nothing newer", false, false, "done"},
        {"stage gone during the notice", true, false, "installing"},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        ASSERT_TRUE(flow.begin_push()) << c.name;
        const PushPrep prep = flow.after_push_prep(c.staged_after_prep);
        EXPECT_EQ(prep.report, c.report) << c.name;
        if (!prep.install) {
            EXPECT_EQ(prep.log_line, "update: push had nothing to install (already up to date)") << c.name;
        } else {
            // Seven seconds are still left, so the release comes from the missing build and not
            // from the end of the notice.
            EXPECT_EQ(flow.push_tick(c.staged_at_tick, 7).kind, TickStep::release) << c.name;
        }
        EXPECT_FALSE(flow.push_busy()) << c.name;
        EXPECT_FALSE(flow.countdown_owns_banner()) << c.name;
        // Comes last because a successful begin_push() marks the flow busy again.
        EXPECT_TRUE(flow.begin_push()) << c.name << ": the next push is taken";
    }
}

// A check starts in one of three ways: from source it ends at once with its text, with a newer
// build already staged it goes straight to finish_check(), and otherwise it runs through phases
// first. A version staged at the end turns the button into an install button.
TEST(UpdateFlow, SettingsCheckEndsWithOneOfItsTexts) {
    struct Phase {
        const char* name;
        const char* version;
    };
    struct Case {
        const char* name;
        bool frozen;
        bool staged_before;
        std::vector<Phase> phases;
        std::optional<std::string> error;
        std::optional<std::string> staged_after;
        CheckStart::Kind start;
        // True when the "busy" line must stay on screen; its row leaves text and colour null, as
        // there is no new line to compare.
        bool keep;
        const char* text;
        const char* colour;
        bool install;
    } cases[] = {
        {"from source", false, false, {}, std::nullopt, std::nullopt, CheckStart::from_source, false,
         "Updates apply to the installed app only — you're running from source.", C_MUT, false},
        {"already staged", true, true, {}, std::nullopt, "3.18.0", CheckStart::finish_now, false,
         "Update ready: v3.18.0. Click to install and reload.", C_OK, true},
        {"latest", true, false, {{"checking", ""}}, std::nullopt, std::nullopt, CheckStart::run, false,
         "You're on the latest version (v3.17.0).", C_MUT, false},
        {"downloaded", true, false, {{"checking", ""}, {"downloading", "3.18.0"}, {"verifying", "3.18.0"}},
         std::nullopt, "3.18.0", CheckStart::run, false, "Update ready: v3.18.0. Click to install and reload.", C_OK,
         true},
        {"busy stays", true, false, {{"checking", ""}, {"busy", "3.18.0"}}, std::nullopt, std::nullopt,
         CheckStart::run, true, nullptr, nullptr, false},
        {"failed", true, false, {{"checking", ""}}, "no thread", std::nullopt, CheckStart::run, false,
         "Couldn't check for updates — check your connection and try again.", C_DANGER, false},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        const CheckStart start = flow.begin_check(c.frozen, c.staged_before);
        EXPECT_EQ(start.kind, c.start) << c.name;
        // This answer already carries the final text, so neither phases nor finish_check() follow.
        if (start.kind == CheckStart::from_source) {
            EXPECT_EQ(start.status.text, c.text) << c.name;
            continue;
        }
        if (start.kind == CheckStart::run) {
            EXPECT_EQ(start.status.text, "Checking for updates…") << c.name;
            EXPECT_TRUE(flow.check_active()) << c.name;
        }
        // Each phase named in the table is a known one, so each must give a status line.
        for (const auto& p : c.phases) EXPECT_TRUE(flow.check_phase(p.name, p.version)) << c.name << " " << p.name;
        const CheckFinish finish = flow.finish_check(c.error, c.staged_after, "3.17.0");
        EXPECT_FALSE(flow.check_active()) << c.name;
        EXPECT_EQ(finish.keep_status, c.keep) << c.name;
        if (c.text) {
            EXPECT_EQ(finish.status.text, c.text) << c.name;
            EXPECT_EQ(finish.status.colour, c.colour) << c.name;
        }
        EXPECT_EQ(finish.install_version.has_value(), c.install) << c.name;
    }
}

// The watchdog may act only on the latest check, while it is active and has not reached
// downloading or verifying. A long download is therefore not mistaken for a server that does not
// answer.
TEST(UpdateFlow, WatchdogCutsOffOnlyTheLatestCheckBeforeDownloading) {
    struct Case {
        const char* name;
        std::vector<const char*> phases;
        bool older_seq;
        bool finished;
        bool fires;
    } cases[] = {
        {"hung while checking", {"checking"}, false, false, true},
        {"downloading is never cut off", {"checking", "downloading"}, false, false, false},
        {"verifying is never cut off", {"verifying"}, false, false, false},
        {"an older check's watchdog", {}, true, false, false},
        {"already finished", {}, false, true, false},
    };
    for (const auto& c : cases) {
        UpdateFlow flow;
        // Frozen with nothing newer staged is the combination that really runs a check and so gets
        // a number for its watchdog.
        const int first = flow.begin_check(true, false).seq;
        int seq = first;
        // The second check takes over while the first is still open; the first one's watchdog must
        // then leave it alone.
        if (c.older_seq) seq = flow.begin_check(true, false).seq;
        for (const char* p : c.phases) flow.check_phase(p, "3.18.0");
        if (c.finished) flow.finish_check(std::nullopt, std::nullopt, "3.17.0");
        auto line = flow.check_watchdog(c.older_seq ? first : seq);
        EXPECT_EQ(line.has_value(), c.fires) << c.name;
        if (line) {
            EXPECT_EQ(line->text, "The update server isn't responding right now — please try again shortly.") << c.name;
            EXPECT_EQ(line->colour, C_DANGER) << c.name;
            // Cutting the check off also ends it, without a call to finish_check().
            EXPECT_FALSE(flow.check_active()) << c.name;
        }
    }
}
