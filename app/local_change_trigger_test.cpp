/*
 * Checks the trigger's timing by replaying scripted events on a simulated clock, so no test waits
 * or touches files. A Scenario lists what happens and when; simulate() jumps from one event time
 * to the next, plays the owner's part and returns a trace of strings. The table test compares
 * whole traces, so an extra or missing pass fails as much as a late one. The last two tests call
 * the trigger directly, for state and callback use that a trace does not show.
 */
#include "app/local_change_trigger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace lumvale;
using platform::WatchFallback;

namespace {

// What the owner is told, at a time.
struct Input {
    enum Kind { change, overflow, watch_limit, root_changed } kind;
};

struct Scenario {
    std::multimap<double, Input> inputs;
    double pass_len = 2;
    double until = 100;
    std::vector<std::pair<double, double>> other_syncing;  // [from, to)
    std::set<int> busy_passes;                             // 1-based: found the folder's lock held
    std::set<int> declined_asks;                           // 1-based: asked, but no pass started
    std::vector<bool> restart_outcomes;                    // in order; true when absent
};

// `to` is included: the 1e-9 absorbs the rounding error that repeated addition of `every` builds
// up.
Scenario& changes(Scenario& s, double from, double to, double every) {
    for (double t = from; t <= to + 1e-9; t += every) s.inputs.emplace(t, Input{Input::change});
    return s;
}

// Rounds to milliseconds so that accumulated error does not reach the expected strings; {:g}
// prints 11.0 as 11.
std::string at(double t) { return fmt::format("{:g}", std::round(t * 1000) / 1000); }

// The owner as the tray and the window are, on a fake clock: it tells the
// trigger what happens, calls step() when asked to, starts the passes it is
// told to and reports their end. Gives what it did, in order.
std::vector<std::string> simulate(const Scenario& s) {
    LocalChangeTrigger trig(0);
    trig.note_watching(true);
    std::vector<std::string> trace;
    auto inputs = s.inputs;
    // The first step() at 0 learns the hourly deadline, without which an empty scenario would have
    // no event to jump to.
    std::optional<double> next_step = 0.0;
    std::optional<double> pass_end;
    int passes = 0, asks = 0;
    std::size_t restarts = 0;
    auto other = [&](double t) {
        for (const auto& [from, to] : s.other_syncing)
            if (t >= from && t < to) return true;
        return false;
    };
    for (int guard = 0; guard < 1'000'000; ++guard) {
        std::optional<double> t;
        auto take = [&](std::optional<double> c) {
            if (c && (!t || *c < *t)) t = c;
        };
        if (!inputs.empty()) take(inputs.begin()->first);
        take(next_step);
        take(pass_end);
        if (!t || *t > s.until) break;
        const double now = *t;
        // At equal times the order is pass end, inputs, restart, step. An input noted at the
        // moment a pass is due thus still counts before the decision. One pass runs at a time, so
        // `passes` is the number of the one ending.
        if (pass_end && *pass_end <= now) {
            pass_end.reset();
            trig.note_pass_finished(now, !s.busy_passes.count(passes));
        }
        while (!inputs.empty() && inputs.begin()->first <= now) {
            switch (inputs.begin()->second.kind) {
                case Input::change:
                    trig.note_change(now);
                    break;
                case Input::overflow:
                    trig.note_fallback(now, WatchFallback::overflow);
                    break;
                case Input::watch_limit:
                    trig.note_fallback(now, WatchFallback::watch_limit);
                    break;
                case Input::root_changed:
                    trig.note_fallback(now, WatchFallback::root_changed);
                    break;
            }
            inputs.erase(inputs.begin());
        }
        if (trig.take_restart(now)) {
            const bool ok = restarts < s.restart_outcomes.size() ? s.restart_outcomes[restarts] : true;
            ++restarts;
            trace.push_back("restart@" + at(now) + (ok ? "" : " failed"));
            // A false outcome makes the trigger ask for another restart when the next pass ends.
            trig.note_watching(ok);
        }
        const TriggerStep st = trig.step(now, [&] { return other(now); });
        if (st.start_pass) {
            ++asks;
            // note_pass_started() is left out here, so the change stays pending and ask_retry
            // applies.
            if (s.declined_asks.count(asks)) {
                trace.push_back("asked@" + at(now));
            } else {
                ++passes;
                trace.push_back("pass@" + at(now) + " " + reason_name(st.reason));
                trig.note_pass_started(now);
                pass_end = now + s.pass_len;
            }
        }
        next_step = st.next;
        if (next_step && *next_step <= now && !pass_end) next_step = now + 1e-3;  // never spin in place
    }
    return trace;
}

}  // namespace

TEST(LocalChangeTrigger, WhenPassesStart) {
    struct Case {
        const char* name;
        std::function<Scenario()> make;
        std::vector<std::string> expect;
    };
    const std::string C = " local changes", F = " full scan after the watcher gave up", H = " hourly full scan";
    const Case cases[] = {
        {"one save starts a pass a quiet second later",
         [] {
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             return s;
         },
         {"pass@11" + C}},
        {"two saves half a second apart: quiet counts from the last",
         [] {
             // Due at min(10.5 + 1, 10 + 15) = 11.5.
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             s.inputs.emplace(10.5, Input{Input::change});
             return s;
         },
         {"pass@11.5" + C}},
        {"a burst of 10,000 saves over 3 s is one pass",
         [] {
             Scenario s;
             return changes(s, 10, 13, 0.0003);
         },
         {"pass@14" + C}},
        {"a constant trickle still syncs every 15 s, then once after it stops",
         [] {
             // The first change at 10 caps the wait at 25. The change at 25 is noted before that
             // pass starts, so the next burst begins at 25.5 and is due at 40.5, the one after at
             // 41 + 15 = 56. The last change at 60 gives 61.
             Scenario s;
             return changes(s, 10, 60, 0.5);
         },
         {"pass@25" + C, "pass@40.5" + C, "pass@56" + C, "pass@61" + C}},
        {"saves during a pass make exactly one more pass after it",
         [] {
             // The later saves are due at 14 + 1 = 15, but the first pass runs until 16.
             Scenario s;
             s.pass_len = 5;
             s.inputs.emplace(10, Input{Input::change});
             changes(s, 12, 14, 0.25);
             return s;
         },
         {"pass@11" + C, "pass@16" + C}},
        {"a save at the very start of a pass is covered by it",
         [] {
             // The save at 11 is noted before step() decides, so the quiet second restarts and one
             // pass at 12 covers both.
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             s.inputs.emplace(11, Input{Input::change});
             return s;
         },
         {"pass@12" + C}},
        {"another process's pass holds ours until it ends",
         [] {
             // Due at 11, then checked again at 14, 17 and 20; the interval is open at its end, so
             // 20 is free.
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             s.other_syncing = {{5, 20}};
             return s;
         },
         {"pass@20" + C}},
        {"a pass that found the folder busy covered nothing",
         [] {
             // The pass ends at 13 without covering the change, which is due again at once; checks
             // at 13, 16 and 19 find the other process syncing, the one at 22 does not.
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             s.other_syncing = {{11.5, 20}};
             s.busy_passes = {1};
             return s;
         },
         {"pass@11" + C, "pass@22" + C}},
        {"dropped events: the watcher restarts at once, a full pass a second later",
         [] {
             Scenario s;
             s.inputs.emplace(10, Input{Input::overflow});
             return s;
         },
         {"restart@10", "pass@11" + F}},
        {"dropped events in a burst: still one pass",
         [] {
             // The full pass is due at 11 + 1 = 12, ahead of the 13 the last change would give,
             // and takes over the changes.
             Scenario s;
             changes(s, 10, 12, 0.1);
             s.inputs.emplace(11, Input{Input::overflow});
             return s;
         },
         {"restart@11", "pass@12" + F}},
        {"out of watches: a full pass now, the next try an hour later",
         [] {
             // The restart waits until 10 + 3600, and the hour since the pass at 11 ends one
             // second later.
             Scenario s;
             s.until = 4000;
             s.inputs.emplace(10, Input{Input::watch_limit});
             return s;
         },
         {"pass@11" + F, "restart@3610", "pass@3611" + H}},
        {"the root went away: started again after the next pass when it cannot be now",
         [] {
             // The failed restart is tried again when the pass that started at 11 ends, at 11 + 2
             // = 13.
             Scenario s;
             s.inputs.emplace(10, Input{Input::root_changed});
             s.restart_outcomes = {false, true};
             return s;
         },
         {"restart@10 failed", "pass@11" + F, "restart@13"}},
        {"nothing happens: a full pass every hour",
         [] {
             Scenario s;
             s.until = 7300;
             return s;
         },
         {"pass@3600" + H, "pass@7200" + H}},
        {"the hour counts from the last pass",
         [] {
             Scenario s;
             s.until = 4000;
             s.inputs.emplace(100, Input{Input::change});
             return s;
         },
         {"pass@101" + C, "pass@3701" + H}},
        {"a pass asked for that never started is asked for again",
         [] {
             // The request at 11 is repeated ask_retry later, at 11 + 5.
             Scenario s;
             s.inputs.emplace(10, Input{Input::change});
             s.declined_asks = {1};
             return s;
         },
         {"asked@11", "pass@16" + C}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simulate(c.make()), c.expect) << c.name;
    }
}

TEST(LocalChangeTrigger, APassOfTheScheduleCoversPendingChanges) {
    LocalChangeTrigger trig(0);
    trig.note_change(10);
    EXPECT_TRUE(trig.pending());
    trig.note_pass_started(10.2);  // the schedule's, not asked for
    EXPECT_FALSE(trig.pending());
    // Nothing is due while a pass runs, whoever started it.
    auto st = trig.step(10.5, [] { return false; });
    EXPECT_FALSE(st.start_pass);
    trig.note_pass_finished(12, true);
    st = trig.step(12, [] { return false; });
    EXPECT_FALSE(st.start_pass);
    ASSERT_TRUE(st.next.has_value());
    // 10.2 + 3600: counted from the start of the pass, not its end at 12.
    EXPECT_DOUBLE_EQ(*st.next, 3610.2);  // only the hourly one is left
}

TEST(LocalChangeTrigger, AnotherProcessIsAskedAboutOnlyWhenAPassIsDue) {
    LocalChangeTrigger trig(0);
    int asked = 0;
    auto other = [&] {
        ++asked;
        return false;
    };
    trig.note_change(10);
    // The change is due at 11, so at 10.5 step() returns before reaching the callback.
    EXPECT_FALSE(trig.step(10.5, other).start_pass);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(trig.step(11, other).start_pass);
    EXPECT_EQ(asked, 1);
}
