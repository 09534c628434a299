/*
 * Turns local file changes into real sync passes: watcher callbacks feed the trigger under `m_`
 * and wake `cv_`, and settle() keeps asking the trigger what to do next. Construction blocks until
 * the watcher reports its walk done, or throws. The trigger's times and settle()'s deadline share
 * one monotonic clock, so they can be compared.
 */
#include "tests/e2e/device_watch.h"

#include <chrono>
#include <stdexcept>

#include "app/root_watcher.h"
#include "base/clock.h"

namespace lumvale {

namespace {

double mono() { return system_clock().monotonic(); }

// The product's rules with shorter waits, so a scenario's rounds stay quick.
LocalChangeTimings scenario_timings() {
    LocalChangeTimings t;
    t.quiet = 0.3;
    t.max_delay = 5;
    t.fallback_delay = 0.3;
    return t;
}

}  // namespace

DeviceWatch::DeviceWatch(const ClientDevice& device, std::function<void()> before_pass,
                         std::function<void(const ProcessResult&)> after_pass)
    : device_(device),
      before_pass_(std::move(before_pass)),
      after_pass_(std::move(after_pass)),
      watcher_(make_root_watcher()),
      trigger_(mono(), scenario_timings()) {
    start_watcher();
}

// The callbacks use `m_`, `cv_` and `trigger_`, which are declared after `watcher_` and so
// destroyed before it; the watcher has to stop first.
DeviceWatch::~DeviceWatch() { watcher_->stop(); }

void DeviceWatch::start_watcher() {
    {
        // Without this reset, a restart would accept the `true` left by the previous walk.
        std::lock_guard<std::mutex> g(m_);
        ready_ = false;
    }
    platform::ChangeWatcherEvents events;
    events.on_change = [this](const std::string&) {
        std::lock_guard<std::mutex> g(m_);
        trigger_.note_change(mono());
        cv_.notify_all();
    };
    events.on_fallback = [this](platform::WatchFallback why) {
        std::lock_guard<std::mutex> g(m_);
        trigger_.note_fallback(mono(), why);
        cv_.notify_all();
    };
    events.on_ready = [this](std::size_t) {
        std::lock_guard<std::mutex> g(m_);
        ready_ = true;
        cv_.notify_all();
    };
    if (watcher_->start(device_.root(), std::move(events)) != platform::WatchStart::started)
        throw std::runtime_error(device_.name() + ": could not watch its root");
    std::unique_lock<std::mutex> l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(60), [this] { return ready_; }))
        throw std::runtime_error(device_.name() + ": the watcher did not finish its walk");
    trigger_.note_watching(true);
}

// The deadline is checked only between passes, so a long pass can make the call outlast `seconds`.
bool DeviceWatch::settle(double seconds) {
    const double deadline = mono() + seconds;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        double now = mono();
        if (trigger_.take_restart(now)) {
            // start_watcher() locks `m_` itself, so holding it here would deadlock.
            l.unlock();
            watcher_->stop();
            start_watcher();
            l.lock();
            continue;
        }
        if (!trigger_.pending()) return true;
        if (now > deadline) return false;
        const TriggerStep st = trigger_.step(now, nullptr);
        if (st.start_pass) {
            trigger_.note_pass_started(now);
            // Unlocked, so changes reported during the pass still reach the trigger.
            l.unlock();
            if (before_pass_) before_pass_();
            const ProcessResult r = device_.sync();
            if (after_pass_) after_pass_(r);
            l.lock();
            ++passes_;
            trigger_.note_pass_finished(mono(), true);
            continue;
        }
        // With `now` 10, a next step at 10.3 and the deadline at 12, this waits 0.3 s, or less if
        // a callback notifies.
        const double until = st.next ? std::min(*st.next, deadline) : deadline;
        cv_.wait_for(l, std::chrono::duration<double>(std::max(0.0, until - now)));
    }
}

}  // namespace lumvale
