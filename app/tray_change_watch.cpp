/*
 * Runs one thread that turns folder changes into requests for a sync pass. The watcher's events,
 * the agent's pass and pause reports and stop() change state under m_ and, where the thread must
 * act sooner, notify cv_. run() then wakes, brings the watcher in line through set_watcher(), and
 * asks trigger_ whether to start a pass or how long to sleep. m_ is released around calls that can
 * come back into this object, such as act_sync_now(). The thread must be joined before the object
 * goes, since it and the event handlers hold this.
 */
#include "app/tray_change_watch.h"

#ifdef __linux__
#include <pthread.h>
#endif

#include <chrono>
#include <system_error>

#include "app/root_watcher.h"
#include "base/clock.h"
#include "diag/log.h"
#include "engine/store.h"

namespace lumvale {

namespace {

TrayChangeWatchOptions with_defaults(TrayChangeWatchOptions o, const std::string& root) {
    if (!o.make_watcher) o.make_watcher = [] { return make_root_watcher(); };
    if (!o.other_syncing) {
        o.other_syncing = [root] {
            try {
                return sync_status(Store(root)).state == "syncing";
            } catch (...) {
                return false;  // unreadable counts as idle, as everywhere else
            }
        };
    }
    if (!o.now) o.now = [] { return system_clock().monotonic(); };
    return o;
}

}  // namespace

// trigger_ is built from options_.now(), so options_ must stay declared before it in the class:
// members are initialised in declaration order, not in the order written here.
TrayChangeWatch::TrayChangeWatch(TrayAgent& agent, TrayChangeWatchOptions options)
    : agent_(agent),
      options_(with_defaults(std::move(options), agent.root_path())),
      trigger_(options_.now(), options_.timings) {}

TrayChangeWatch::~TrayChangeWatch() { stop(); }

bool TrayChangeWatch::start() {
    if (thread_.joinable()) return true;
    paused_ = agent_.paused();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        log.warning("watch: no thread for the change watch; the schedule alone syncs");
        return false;
    }
    agent_.set_pass_observer(this);
    return true;
}

// Can be called twice, as the destructor does after an explicit stop: the second call finds no
// thread to join. stopping_ is never cleared, so a stopped watch is not run again.
void TrayChangeWatch::stop() {
    agent_.set_pass_observer(nullptr);
    {
        // Set under the lock so the change cannot fall between run()'s test of stopping_ and its
        // wait, where the notify would be lost and the join would hang.
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TrayChangeWatch::pass_started() {
    std::lock_guard<std::mutex> g(m_);
    trigger_.note_pass_started(options_.now());
}

void TrayChangeWatch::pass_finished() {
    {
        std::lock_guard<std::mutex> g(m_);
        // The agent asks only while no other process's pass runs (see run()),
        // so its pass is taken to have covered the folder.
        trigger_.note_pass_finished(options_.now(), true);
    }
    cv_.notify_all();
}

void TrayChangeWatch::pause_changed(bool paused) {
    {
        std::lock_guard<std::mutex> g(m_);
        paused_ = paused;
    }
    cv_.notify_all();
}

bool TrayChangeWatch::watching() const {
    std::lock_guard<std::mutex> g(m_);
    return watching_;
}

bool TrayChangeWatch::ready() const {
    std::lock_guard<std::mutex> g(m_);
    return ready_;
}

bool TrayChangeWatch::idle() const {
    std::lock_guard<std::mutex> g(m_);
    return !trigger_.pending() && !trigger_.pass_running();
}

platform::ChangeWatcher* TrayChangeWatch::watcher_for_test() const {
    std::lock_guard<std::mutex> g(m_);
    return watcher_seen_;
}

int TrayChangeWatch::passes_asked() const {
    std::lock_guard<std::mutex> g(m_);
    return passes_asked_;
}

// Returns whether the watcher runs afterwards. The watcher object is made once and reused: a pause
// stops it and the next call with want starts it again. A restart stops it first, since running()
// would otherwise end the call.
bool TrayChangeWatch::set_watcher(bool want, bool restart) {
    if (watcher_ && (!want || restart)) watcher_->stop();
    if (!want || unavailable_) return false;
    if (!watcher_) {
        watcher_ = options_.make_watcher();
        std::lock_guard<std::mutex> g(m_);
        watcher_seen_ = watcher_.get();
    }
    if (watcher_->running()) return true;
    {
        // Cleared before start(), because on_ready may set it from another thread before start()
        // returns.
        std::lock_guard<std::mutex> g(m_);
        ready_ = false;
    }
    platform::ChangeWatcherEvents events;
    events.on_change = [this](const std::string&) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> g(m_);
            wake = !trigger_.pending();  // otherwise the thread already waits for the burst's end
            trigger_.note_change(options_.now());
        }
        if (wake) cv_.notify_all();
    };
    events.on_fallback = [this](platform::WatchFallback why) {
        log.info("watch: %s \u2014 a full pass follows", platform::fallback_name(why));
        {
            std::lock_guard<std::mutex> g(m_);
            trigger_.note_fallback(options_.now(), why);
        }
        cv_.notify_all();
    };
    events.on_ready = [this](std::size_t folders) {
        diag("watch: watching %d folders", static_cast<int>(folders));
        std::lock_guard<std::mutex> g(m_);
        ready_ = true;
    };
    switch (watcher_->start(agent_.root_path(), std::move(events))) {
        case platform::WatchStart::started:
            return true;
        case platform::WatchStart::unavailable:
            unavailable_ = true;
            log.info("watch: no change watcher on this system; the schedule alone syncs");
            return false;
        case platform::WatchStart::failed:
            log.info("watch: could not watch the folder; trying again after the next pass");
            return false;
    }
    return false;
}

void TrayChangeWatch::run() {
#ifdef __linux__
    ::pthread_setname_np(::pthread_self(), "lv-watch-ask");  // its share of the time can be told apart
#endif
    std::unique_lock<std::mutex> l(m_);
    bool restart = false;
    while (!stopping_) {
        // Only a linked, unpaused folder is watched; the agent syncs nothing else.
        const bool want = !paused_ && agent_.folder_present();
        if (want != applied_ || restart) {
            // Recorded even when the start fails, so the loop does not retry at once: another try
            // needs take_restart() or a change of want.
            applied_ = want;
            const bool again = restart;
            restart = false;
            l.unlock();
            const bool running = set_watcher(want, again);
            l.lock();
            watching_ = running;
            if (want) trigger_.note_watching(running);
            // State may have moved while m_ was free, so stopping_ and want are tested again
            // before any sleep.
            continue;
        }
        std::optional<double> next;
        if (want) {
            const double now = options_.now();
            if (trigger_.take_restart(now)) {
                restart = true;
                continue;
            }
            const TriggerStep st = trigger_.step(now, options_.other_syncing);
            if (st.start_pass) {
                ++passes_asked_;
                l.unlock();
                diag("watch: %s \u2014 asking for a pass", reason_name(st.reason));
                agent_.act_sync_now();
                l.lock();
                continue;
            }
            if (st.next) next = *st.next - now;
        }
        if (stopping_) break;
        if (next) {
            // The trigger gives an absolute time: with now at 100.0 and its next time at 102.5
            // this sleeps 2.5 seconds, and a time already past gives 0. An early wake-up only
            // repeats the loop.
            cv_.wait_for(l, std::chrono::duration<double>(std::max(0.0, *next)));
        } else {
            cv_.wait(l);
        }
    }
    // Released because a handler waiting for m_ could otherwise keep the watcher's stop() from
    // returning.
    l.unlock();
    set_watcher(false, false);
    std::lock_guard<std::mutex> g(m_);
    watching_ = false;
}

}  // namespace lumvale
