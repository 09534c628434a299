// When local changes seen by the change watcher should start a sync pass.
//
// The watcher only makes the next pass come sooner; it never adds a way to
// start one. Its owner (the tray agent or the window) asks through its own
// "Sync now" path, so every existing rule stays in force: one pass of the
// process at a time, a paused view syncs nothing, the folder's lock keeps
// other processes' passes apart.
//
// Rules, with times in seconds from any monotonic start (a FakeClock's in
// tests):
//  - Changes are debounced: a pass starts once no change came for `quiet`
//    seconds, but no later than `max_delay` after the first change of the
//    burst, so a constant trickle still syncs.
//  - A change during a pass of this process makes one more pass after it;
//    a pass that found the folder busy (another process held its lock)
//    covered nothing, so what it was to cover stays pending.
//  - While another process's pass runs, nothing starts; the check is made
//    again every `other_retry` seconds.
//  - When the watcher can no longer vouch (events dropped, the root moved),
//    a full pass follows after `fallback_delay` and the watcher is started
//    again at once; after running out of watches, not for `watch_limit_retry`
//    (trying sooner would only run out again). A watcher that could not be
//    started is tried again after the next pass.
//  - A full pass runs at least every `full_every` seconds while watching.
//  - A pass asked for that never started (its thread could not start) is
//    asked for again after `ask_retry`.
//
// Not thread-safe: the owner serialises calls (the UI thread, or one lock).
#pragma once

#include <functional>
#include <optional>

#include "platform/change_watcher.h"

namespace lumvale {

struct LocalChangeTimings {
    double quiet = 1.0;
    double max_delay = 15.0;
    double fallback_delay = 1.0;
    double full_every = 3600.0;
    double other_retry = 3.0;
    double ask_retry = 5.0;
    double watch_limit_retry = 3600.0;
};

enum class PassReason { none, changes, fallback, hourly };

const char* reason_name(PassReason reason);

struct TriggerStep {
    bool start_pass = false;
    PassReason reason = PassReason::none;
    // When to call step() again; none: only after the next note.
    std::optional<double> next;
};

class LocalChangeTrigger {
public:
    // `now` counts as the time of the last full pass: the owner's schedule
    // runs one at its start anyway.
    explicit LocalChangeTrigger(double now, LocalChangeTimings timings = {});

    void note_change(double now);
    void note_fallback(double now, platform::WatchFallback why);
    // A pass of this process started or ended, whoever asked for it.
    void note_pass_started(double now);
    void note_pass_finished(double now, bool covered);
    // Whether a (re)start of the watcher left it running.
    void note_watching(bool running);

    // What to do at `now`. `other_syncing` is asked only when a pass is due
    // (it reads the folder's shared state).
    TriggerStep step(double now, const std::function<bool()>& other_syncing);
    // True once when the watcher should be started again now.
    bool take_restart(double now);

    bool pass_running() const { return running_; }
    bool watching() const { return watching_; }
    bool pending() const { return change_first_.has_value() || full_at_.has_value(); }

private:
    std::optional<double> due() const;
    std::optional<double> earliest(std::optional<double> a, std::optional<double> b) const;

    LocalChangeTimings t_;
    std::optional<double> change_first_, change_last_;
    std::optional<double> full_at_;
    double last_full_;
    bool running_ = false;
    double pass_start_ = 0;
    // What the running pass took over, given back when it covered nothing.
    std::optional<double> taken_first_, taken_last_, taken_full_;
    std::optional<double> hold_until_;
    std::optional<double> asked_at_;
    std::optional<double> restart_at_;
    bool watching_ = false;
    bool retry_after_pass_ = false;
};

}  // namespace lumvale
