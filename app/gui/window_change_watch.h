// The window's local change watch: a change watcher on the sync root and the
// trigger that decides when its changes ask for a sync, driven on the UI
// thread by one single-shot QTimer. The watcher's reports arrive from its
// own thread by queued invocation (post_to_ui). A pass is asked for through
// the view's own "Sync now" (the `sync_now` hook), so the schedule's rules
// hold; the view tells the watch when its passes start and end.
//
// UI thread only. Destroying the watch stops the watcher and joins its thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/local_change_trigger.h"
#include "platform/change_watcher.h"

class QTimer;

namespace lumvale {

struct WindowChangeWatchHooks {
    std::function<std::unique_ptr<platform::ChangeWatcher>()> make_watcher;
    // The view's "Sync now".
    std::function<void()> sync_now;
    // Whether another process's pass runs on the folder (read only when a pass is due).
    std::function<bool()> other_syncing;
    // Monotonic seconds.
    std::function<double()> now;
};

class WindowChangeWatch : public QObject {
public:
    WindowChangeWatch(std::string root, WindowChangeWatchHooks hooks, LocalChangeTimings timings = {},
                      QObject* parent = nullptr);
    ~WindowChangeWatch() override;

    // Starts or stops watching; nothing is asked for while not wanted.
    void set_wanted(bool wanted);
    bool wanted() const { return wanted_; }
    bool watching() const;

    void pass_started();
    void pass_finished(bool covered);

    // Tests: the watcher in use (null before the first start).
    platform::ChangeWatcher* watcher_for_test() const { return watcher_.get(); }
    bool ready() const { return ready_; }

private:
    void start_watcher(bool restart);
    void step();

    std::string root_;
    WindowChangeWatchHooks hooks_;
    LocalChangeTrigger trigger_;
    std::unique_ptr<platform::ChangeWatcher> watcher_;
    QTimer* timer_;
    bool wanted_ = false;
    bool unavailable_ = false;
    bool ready_ = false;
};

}  // namespace lumvale
