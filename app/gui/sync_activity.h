// The scheduling and activity side of the main view: the sync schedule and
// "Sync now", the sync thread, the handling of its progress and result, the
// wait for another process's sync and the following of its transfers, and
// the activity feed (live transfer card above the history read from the
// folder's journal).
//
// UI thread only. The sync thread touches no widget: it posts "progress"
// and "result" through the host's work queue, which hands them back here.
// Sync threads are never joined, so the host (its post()) must stay usable
// for as long as the process may still have one running.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/gui/activity_side.h"
#include "app/gui/window_change_watch.h"
#include "app/history_items.h"
#include "app/local_change_trigger.h"
#include "app/transfer_card_model.h"
#include "engine/state.h"
#include "app/window_sync_pass.h"
#include "base/clock.h"
#include "engine/store.h"
#include "platform/change_watcher.h"

class QScrollArea;
class QTimer;

namespace lumvale {

class HistoryListWidget;
class TransferCardWidget;

struct SyncActivityOptions {
    // Every interval (schedule, polls, watchdog, render delays) is multiplied
    // by this; tests shorten them.
    double time_scale = 1.0;
    // The system clock when null; must outlive the side.
    const Clock* clock = nullptr;
    // Times of the history rows; local time when empty.
    TimeFormatter time_text;
    // The body of the sync thread; _sync_bg when empty.
    std::function<void(const Store&, const nlohmann::json& conf, const WorkPost&)> sync_body;
    // Local changes ask for the next sync sooner. Empty: nothing is watched
    // (the schedule alone syncs); the window gives make_root_watcher.
    std::function<std::unique_ptr<platform::ChangeWatcher>()> change_watcher;
    LocalChangeTimings watch_timings;
    // Whether the tray agent runs: it then watches and syncs in the
    // background, and the window leaves watching to it. Default: a process
    // of this executable with the tray switch runs for this user.
    std::function<bool()> tray_running;
};

class SyncActivity : public QObject, public ActivitySide {
public:
    SyncActivity(SyncActivityHost& host, const Store& store, QWidget* parent, SyncActivityOptions options = {});
    ~SyncActivity() override;

    QWidget* feed() override;
    void start() override;
    void schedule_next(bool initial = false) override;
    void sync_now() override;
    bool syncing() const override { return syncing_; }
    void on_progress(const nlohmann::json& record) override;
    void on_result(const nlohmann::json& payload) override;
    void render_log() override;
    void append_log(const std::string& line) override;
    void pause_changed(bool paused) override;

    // For tests: the pending sync or wait timer (`_timer`) and the card.
    const QTimer* pending_timer() const { return timer_; }
    const TransferCardModel& transfer_card() const { return card_model_; }
    // The local change watch; null when the options give no watcher.
    const WindowChangeWatch* change_watch() const { return watch_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int scaled(double ms) const;
    double now() const;
    void arm_timer(int ms, std::function<void()> action);
    // Whether another process's pass is moving files now (transfer.json).
    bool other_transfer_live() const;
    // The folder's sync status, read off the UI thread; `then` runs on it.
    void read_status(std::function<void(const SyncStatus&)> then);
    void _await_other_sync();
    void _after_other_status(const SyncStatus& status);
    void _show_idle_from_state(const SyncStatus& status);
    void _poll_transfer();
    void _watchdog();
    void _end_transfers();
    SyncState outcome_of(const nlohmann::json& payload) const;
    void render_now();
    void render_card();
    void render_history();
    void reflow();
    void toggle(const std::string& expansion_id);
    // Watches while this view syncs automatically and no tray agent does.
    void update_watch();

    SyncActivityHost& host_;
    Store store_;
    SyncActivityOptions options_;
    long self_pid_;

    QPointer<QScrollArea> feed_;
    QPointer<TransferCardWidget> card_;
    QPointer<HistoryListWidget> history_;

    QTimer* timer_;  // `_timer`: the pending scheduled sync or wait for another sync
    std::function<void()> timer_action_;
    QTimer* poll_timer_;
    QTimer* watchdog_timer_;
    QTimer* render_timer_;
    QTimer* reflow_timer_;
    QTimer* scroll_timer_;

    bool syncing_ = false;
    bool skipped_busy_ = false;
    TransferCardModel card_model_;
    double events_mtime_ = 0;
    std::set<std::string> expanded_events_;
    nlohmann::json hist_sig_;
    bool render_scheduled_ = false;
    WindowChangeWatch* watch_ = nullptr;
};

std::unique_ptr<ActivitySide> make_sync_activity(SyncActivityHost& host, const Store& store, QWidget* parent);
std::unique_ptr<ActivitySide> make_sync_activity(SyncActivityHost& host, const Store& store, QWidget* parent,
                                                 SyncActivityOptions options);

}  // namespace lumvale
