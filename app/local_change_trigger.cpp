/*
 * Keeps pending work as optional timestamps and reduces them to one deadline for the next sync
 * pass. The note_ methods record or clear these times, due() combines them, and step() compares
 * the result with the caller's clock. A pass that step() asks for counts as running only once
 * note_pass_started() is called, and it blocks further ones until note_pass_finished(). Watcher
 * restarts have a separate deadline, which take_restart() consumes.
 */
#include "app/local_change_trigger.h"

#include <algorithm>

namespace lumvale {

const char* reason_name(PassReason reason) {
    switch (reason) {
        case PassReason::none:
            return "none";
        case PassReason::changes:
            return "local changes";
        case PassReason::fallback:
            return "full scan after the watcher gave up";
        case PassReason::hourly:
            return "hourly full scan";
    }
    return "none";
}

LocalChangeTrigger::LocalChangeTrigger(double now, LocalChangeTimings timings) : t_(timings), last_full_(now) {}

std::optional<double> LocalChangeTrigger::earliest(std::optional<double> a, std::optional<double> b) const {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

void LocalChangeTrigger::note_change(double now) {
    // Stays at the burst's first change, since max_delay is measured from it.
    if (!change_first_) change_first_ = now;
    change_last_ = now;
}

void LocalChangeTrigger::note_fallback(double now, platform::WatchFallback why) {
    if (!full_at_) full_at_ = now;
    const double restart = why == platform::WatchFallback::watch_limit ? now + t_.watch_limit_retry : now;
    // The earlier restart wins: a watch limit reported after an overflow does not postpone the
    // restart already due.
    restart_at_ = earliest(restart_at_, restart);
}

void LocalChangeTrigger::note_pass_started(double now) {
    running_ = true;
    pass_start_ = now;
    // The pass scans everything: what was pending is its to cover.
    taken_first_ = change_first_;
    taken_last_ = change_last_;
    taken_full_ = full_at_;
    change_first_.reset();
    change_last_.reset();
    full_at_.reset();
    hold_until_.reset();
    asked_at_.reset();
}

void LocalChangeTrigger::note_pass_finished(double now, bool covered) {
    if (!running_) return;
    running_ = false;
    if (covered) {
        // Counted from the start, since the scan may miss a change made while it runs.
        last_full_ = pass_start_;
    } else {
        change_first_ = earliest(change_first_, taken_first_);
        // The merged burst spans both: taken 10 and a new change at 12 give first 10, last 12.
        if (taken_last_ && (!change_last_ || *change_last_ < *taken_last_)) change_last_ = taken_last_;
        full_at_ = earliest(full_at_, taken_full_);
    }
    taken_first_.reset();
    taken_last_.reset();
    taken_full_.reset();
    if (retry_after_pass_) {
        retry_after_pass_ = false;
        restart_at_ = earliest(restart_at_, now);
    }
}

void LocalChangeTrigger::note_watching(bool running) {
    watching_ = running;
    retry_after_pass_ = !running;
}

std::optional<double> LocalChangeTrigger::due() const {
    if (running_) return std::nullopt;
    std::optional<double> at = last_full_ + t_.full_every;
    // Both times are set and cleared together. First 10 and last 24.5 give min(25.5, 25) = 25.
    if (change_first_) at = earliest(at, std::min(*change_last_ + t_.quiet, *change_first_ + t_.max_delay));
    if (full_at_) at = earliest(at, *full_at_ + t_.fallback_delay);
    // This and the hold only postpone, so they come after the minimum is taken.
    if (asked_at_) at = std::max(*at, *asked_at_ + t_.ask_retry);
    if (hold_until_) at = std::max(*at, *hold_until_);
    return at;
}

TriggerStep LocalChangeTrigger::step(double now, const std::function<bool()>& other_syncing) {
    TriggerStep out;
    const std::optional<double> at = due();
    if (!at || now < *at) {
        out.next = earliest(at, restart_at_);
        return out;
    }
    if (other_syncing && other_syncing()) {
        hold_until_ = now + t_.other_retry;
        out.next = earliest(hold_until_, restart_at_);
        return out;
    }
    hold_until_.reset();
    asked_at_ = now;
    out.start_pass = true;
    // Fallback is named even when changes are pending too; the one pass covers both.
    out.reason = full_at_ ? PassReason::fallback : change_first_ ? PassReason::changes : PassReason::hourly;
    out.next = earliest(now + t_.ask_retry, restart_at_);
    return out;
}

bool LocalChangeTrigger::take_restart(double now) {
    if (!restart_at_ || now < *restart_at_) return false;
    restart_at_.reset();
    return true;
}

}  // namespace lumvale
