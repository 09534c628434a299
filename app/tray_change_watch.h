// The tray agent's local change watch: a change watcher on the sync root and
// the trigger that decides when its changes ask for a pass. Passes are asked
// for through the agent's "Sync now" (act_sync_now), so the agent's own
// rules hold: one pass of the agent at a time, the folder's lock between
// processes. The agent tells the watch about its passes and its pause
// switch (TrayPassObserver); while paused, or while the folder is not
// linked, nothing is watched.
//
// Threading: one thread of its own waits for the watcher's reports and the
// trigger's next time (no polling: it sleeps until one of them) and alone
// starts, restarts and stops the watcher. start() and stop() from the
// owning thread; the observer calls from any thread. stop() is prompt and
// joins both threads.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/local_change_trigger.h"
#include "app/tray_agent.h"
#include "platform/change_watcher.h"

namespace lumvale {

struct TrayChangeWatchOptions {
    LocalChangeTimings timings;
    // The watcher; default: this system's, with the engine's ignore rules.
    std::function<std::unique_ptr<platform::ChangeWatcher>()> make_watcher;
    // Whether another process's pass runs on the folder; default: its
    // shared sync status says "syncing".
    std::function<bool()> other_syncing;
    // Monotonic seconds; default: the system clock's.
    std::function<double()> now;
};

// The watcher the app uses: this system's, ignoring what the scan ignores.
std::unique_ptr<platform::ChangeWatcher> make_root_watcher();

class TrayChangeWatch final : public TrayPassObserver {
public:
    TrayChangeWatch(TrayAgent& agent, TrayChangeWatchOptions options = {});
    ~TrayChangeWatch() override;
    TrayChangeWatch(const TrayChangeWatch&) = delete;
    TrayChangeWatch& operator=(const TrayChangeWatch&) = delete;

    // Registers with the agent and starts watching; false when no thread
    // could be started (the schedule alone then syncs).
    bool start();
    void stop();

    void pass_started() override;
    void pass_finished() override;
    void pause_changed(bool paused) override;

    // What the watch is doing, for tests and logs.
    bool watching() const;
    // The watcher's walk of the tree is done: changes from now on are seen.
    bool ready() const;
    // Nothing pending and no pass of the agent running.
    bool idle() const;
    int passes_asked() const;
    // Tests: the watcher in use (null before the watch's thread made it).
    platform::ChangeWatcher* watcher_for_test() const;

private:
    void run();
    // Brings the watcher to `want`; called on the watch's thread without the lock.
    bool set_watcher(bool want, bool restart);

    TrayAgent& agent_;
    TrayChangeWatchOptions options_;
    std::unique_ptr<platform::ChangeWatcher> watcher_;  // the watch's thread only, after start()
    bool unavailable_ = false;                          // the same
    bool applied_ = false;                              // the same: watching was wanted

    mutable std::mutex m_;
    std::condition_variable cv_;
    LocalChangeTrigger trigger_;
    bool stopping_ = false;
    bool paused_ = false;
    bool watching_ = false;
    bool ready_ = false;
    platform::ChangeWatcher* watcher_seen_ = nullptr;
    int passes_asked_ = 0;
    std::thread thread_;
};

}  // namespace lumvale
