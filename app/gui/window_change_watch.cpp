/*
 * Turns reports of changed files under the sync root into requests for a sync pass. Watcher
 * callbacks are passed to the UI thread and noted in the trigger; step() then asks the trigger
 * what is due, calls sync_now when a pass is, and sets the one timer for the next moment to look.
 * Passes reported by the view feed the same trigger, and set_wanted(false) halts both watcher and
 * timer.
 */
#include "app/gui/window_change_watch.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/gui/ui_post.h"
#include "app/root_watcher.h"
#include "base/clock.h"
#include "diag/log.h"

namespace lumvale {

namespace {

WindowChangeWatchHooks with_defaults(WindowChangeWatchHooks h) {
    if (!h.make_watcher) h.make_watcher = [] { return make_root_watcher(); };
    if (!h.now) h.now = [] { return system_clock().monotonic(); };
    return h;
}

}  // namespace

// trigger_ is built from hooks_.now(), so hooks_ must stay declared before it, and with_defaults
// must already have filled in `now`.
WindowChangeWatch::WindowChangeWatch(std::string root, WindowChangeWatchHooks hooks, LocalChangeTimings timings,
                                     QObject* parent)
    : QObject(parent),
      root_(std::move(root)),
      hooks_(with_defaults(std::move(hooks))),
      trigger_(hooks_.now(), timings),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { step(); });
}

WindowChangeWatch::~WindowChangeWatch() {
    // Joins the watcher's thread: nothing it posts can find this object gone
    // before the guard says so.
    if (watcher_) watcher_->stop();
}

bool WindowChangeWatch::watching() const { return watcher_ && watcher_->running(); }

void WindowChangeWatch::set_wanted(bool wanted) {
    if (wanted == wanted_) return;
    wanted_ = wanted;
    if (!wanted) {
        timer_->stop();
        if (watcher_) watcher_->stop();
        ready_ = false;
        return;
    }
    start_watcher(false);
    step();
}

void WindowChangeWatch::start_watcher(bool restart) {
    // Set once the system turns out to have no watcher, and not cleared again, so later calls do
    // not retry.
    if (unavailable_) return;
    if (!watcher_) watcher_ = hooks_.make_watcher();
    // Without this stop a restart would leave at the next line, because the old watcher still
    // counts as running.
    if (restart) watcher_->stop();
    if (watcher_->running()) return;
    ready_ = false;
    // A posted call can run after this object is destroyed; the QPointer is null by then and the
    // call does nothing.
    QPointer<WindowChangeWatch> guard(this);
    platform::ChangeWatcherEvents events;
    events.on_change = [guard](const std::string&) {
        post_to_ui([guard] {
            if (!guard || !guard->wanted_) return;
            // Read before note_change, which may itself make a burst pending.
            const bool was_pending = guard->trigger_.pending();
            guard->trigger_.note_change(guard->hooks_.now());
            // A burst already pending has its timer armed; the first change arms it.
            if (!was_pending) guard->step();
        });
    };
    events.on_fallback = [guard](platform::WatchFallback why) {
        log.info("watch: %s \u2014 a full pass follows", platform::fallback_name(why));
        post_to_ui([guard, why] {
            if (!guard || !guard->wanted_) return;
            guard->trigger_.note_fallback(guard->hooks_.now(), why);
            guard->step();
        });
    };
    events.on_ready = [guard](std::size_t folders) {
        diag("watch: watching %d folders", static_cast<int>(folders));
        post_to_ui([guard] {
            if (guard) guard->ready_ = true;
        });
    };
    switch (watcher_->start(root_, std::move(events))) {
        case platform::WatchStart::started:
            trigger_.note_watching(true);
            return;
        case platform::WatchStart::unavailable:
            unavailable_ = true;
            log.info("watch: no change watcher on this system; the schedule alone syncs");
            break;
        case platform::WatchStart::failed:
            log.info("watch: could not watch the folder; trying again after the next pass");
            break;
    }
    trigger_.note_watching(false);
}

void WindowChangeWatch::pass_started() { trigger_.note_pass_started(hooks_.now()); }

void WindowChangeWatch::pass_finished(bool covered) {
    // Noted even when watching is off, so the trigger's record of passes stays right for the next
    // time it is turned on.
    trigger_.note_pass_finished(hooks_.now(), covered);
    if (wanted_) step();
}

void WindowChangeWatch::step() {
    if (!wanted_) return;
    const double now = hooks_.now();
    if (trigger_.take_restart(now)) start_watcher(true);
    const TriggerStep st = trigger_.step(now, hooks_.other_syncing);
    if (st.start_pass) {
        diag("watch: %s \u2014 asking for a pass", reason_name(st.reason));
        if (hooks_.sync_now) hooks_.sync_now();
    }
    // sync_now may have started a pass (and so changed what is due); a pass
    // was just asked for, so none is due now.
    const TriggerStep after = st.start_pass ? trigger_.step(hooks_.now(), nullptr) : st;
    if (!after.next) {
        timer_->stop();
        return;
    }
    // A moment already past becomes 0 ms, and 1.5 s ahead becomes 1500. The two-hour cap keeps the
    // value within int; a timer that fires early only runs step() again, which sets it anew.
    const double ms = std::max(0.0, (*after.next - hooks_.now()) * 1000.0);
    timer_->start(static_cast<int>(std::min(ms, 3600.0 * 1000 * 2)));
}

}  // namespace lumvale
