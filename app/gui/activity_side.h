// The scheduling and activity side of the main view as the view sees it:
// the activity feed widget it places in its "RECENT ACTIVITY" card, the
// sync schedule and "Sync now", and the handlers of the "progress" and
// "result" messages its work queue receives. The view is given a maker of
// this side (MainOptions), so the view's own tests can use a small
// recording side and the window uses SyncActivity.
//
// UI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/gui/sync_activity_host.h"

namespace lumvale {

class Store;

class ActivitySide {
public:
    virtual ~ActivitySide() = default;

    // The scrolling feed (transfer card above the history list); owned by
    // the widget tree once the view has placed it.
    virtual QWidget* feed() = 0;
    // Arms the side's own timers: the first automatic sync 2 s later, the
    // 700 ms follow of other processes' transfers and journal, and the
    // 3 s activity watchdog.
    virtual void start() = 0;
    // (Re)arms the automatic sync: 2 s later when `initial`, else after the
    // configured interval; nothing with interval 0.
    virtual void schedule_next(bool initial = false) = 0;
    // "⟳  Sync now": starts a sync of this view unless one runs or the view
    // is paused (then it only re-arms the schedule).
    virtual void sync_now() = 0;
    // True while a sync started by this view runs.
    virtual bool syncing() const = 0;
    // Work queue messages of this view's sync.
    virtual void on_progress(const nlohmann::json& record) = 0;
    virtual void on_result(const nlohmann::json& payload) = 0;
    // Coalesced refresh of the feed.
    virtual void render_log() = 0;
    // Appends an "info" event to the folder's journal and renders.
    virtual void append_log(const std::string& line) = 0;
    // The view was paused or resumed.
    virtual void pause_changed(bool /*paused*/) {}
};

// Builds the side for a view: `host` is the view, `store` its folder.
using ActivitySideMaker =
    std::function<std::unique_ptr<ActivitySide>(SyncActivityHost& host, const Store& store, QWidget* parent)>;

}  // namespace lumvale
