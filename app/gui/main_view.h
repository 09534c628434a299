// The main view of the window once the computer is linked: header, status
// card with the storage meter, the (hidden) update banner, the action row,
// the auto-sync line, the "RECENT ACTIVITY" card hosting the scheduling and
// activity side's feed, and the footer with the connection lights.
//
// It owns the UI thread's side of the window process: the work queue `q`
// every background thread reports through, drained every 300 ms, and the
// view's timers. Each timer is single-shot and re-arms itself after its
// handler; handlers log their failures and never let them out. Every ping,
// manifest and refresh runs on a detached background thread that posts to
// `q`; the UI thread never waits on the network. Background threads hold
// the queue and the connection state by shared ownership, so a view
// destroyed while they run (sign-out) is never touched by them.
//
// Seams for the features built later (all in MainOptions, all optional):
//   on_settings, on_folders, on_free_space, on_files_on_demand
//       the buttons "⚙  Settings", "Folders", "Free up space" and
//       "Files on demand"; a button without its hook is disabled.
//   on_screencap, on_remote_update
//       the `screencap` and `remote_update` messages an operator's request
//       on the storage refresh's ping posts.
//   on_update_check_phase, on_update_check_done
//       the manual update check's `update_check_phase` (phase name, version)
//       and `update_check_done` (error text or null) messages.
//   start_fod_mac (2,500 ms, once), start_fod_windows (2,600 ms, once),
//   poll_screencap_request (3 s, every 3 s), poll_update_request (3,500 ms,
//   every 3 s), refresh_update_banner (4 s, every 10 s),
//   live_diagnostics (8 s, every 30 s)
//       timer entries that exist only when their hook is set. A live
//       diagnostics upload that succeeds calls note_server_ok().
//   update_banner()
//       the banner the update feature shows, hides and gives its buttons.
//
// UI thread only, except q().post(), post() and note_server_ok().
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/gui/activity_side.h"
#include "app/gui/sync_activity_host.h"
#include "app/storage_meter.h"
#include "app/work_queue.h"
#include "base/clock.h"
#include "engine/store.h"

namespace lumvale {

class ConnectionCheck;
class ConnectionFooter;
class HeaderBand;
class StatusCardWidget;
class UpdateBanner;
class Main;

// When each timer first fires and how often after, in milliseconds.
struct MainIntervals {
    int storage_every = 90'000;  // the first refresh runs at construction
    int drain_first = 200;
    int drain_every = 300;
    int pulse_first = 500;
    int pulse_every = 60;
    int conn_first = 1'500;
    int conn_every = 5'000;
    int fod_mac_first = 2'500;
    int fod_windows_first = 2'600;
    int screencap_poll_first = 3'000;
    int screencap_poll_every = 3'000;
    int update_poll_first = 3'500;
    int update_poll_every = 3'000;
    int banner_first = 4'000;
    int banner_every = 10'000;
    int live_diag_first = 8'000;
    int live_diag_every = 30'000;

    // Every interval times `factor` (at least 1 ms), for tests that let the
    // timers run.
    MainIntervals scaled(double factor) const;
};

using MainHook = std::function<void(Main&)>;
using MainMessageHook = std::function<void(Main&, const nlohmann::json& payload)>;

struct MainOptions {
    // Builds the scheduling and activity side; required.
    ActivitySideMaker make_side;
    // The application configuration; default: load_app_conf().
    std::optional<nlohmann::json> conf;
    // Where the diagnostic key of a ping is kept; default: ~/.lumvale-app.json.
    std::filesystem::path conf_path;

    // The server and the internet. Defaults: an engine Api built (on the
    // background thread, at first use) from the root's config.json, and
    // internet_up. All are called on background threads and must be safe
    // there; they must not refer to the view.
    std::function<nlohmann::json(double timeout)> ping;
    std::function<nlohmann::json()> manifest;
    std::function<bool(double timeout)> probe;
    // Opens the sync root in the file manager without waiting; default:
    // xdg-open (open on macOS), detached.
    std::function<void(const std::string& root)> open_folder;

    std::shared_ptr<Clock> clock;  // default: the system clock
    MainIntervals intervals;
    // False: nothing starts on its own (no refresh, account query, side
    // timers or view timers); tests drive the steps by hand.
    bool start_timers = true;

    // Later features (see the top of this file).
    MainHook on_settings;
    MainHook on_folders;
    MainHook on_free_space;
    MainHook on_files_on_demand;
    MainHook on_screencap;
    MainHook on_remote_update;
    MainMessageHook on_update_check_phase;
    MainMessageHook on_update_check_done;
    MainHook start_fod_mac;
    MainHook start_fod_windows;
    MainHook poll_screencap_request;
    MainHook poll_update_request;
    MainHook refresh_update_banner;
    MainHook live_diagnostics;
};

class Main : public QWidget, public SyncActivityHost {
public:
    // `info` is the server's ping answer of a link that has just completed;
    // without it the account name is asked for on a background thread.
    // Throws std::invalid_argument without options.make_side.
    Main(QWidget* parent, std::optional<nlohmann::json> info, MainOptions options = {});
    ~Main() override;

    // SyncActivityHost
    void update_status(const StatusCard& card) override;
    void post(const std::string& kind, nlohmann::json payload) override;
    std::function<void(const std::string&, nlohmann::json)> poster() override;
    void start_storage_refresh() override;
    std::optional<long long> file_count() const override { return file_count_; }
    bool paused() const override { return paused_; }
    const nlohmann::json& conf() const override { return conf_; }

    void update_status(const std::string& state, const std::string& big, const std::string& sub = "");

    // The settings actions keep the keys they change up to date here, then
    // refresh the auto-sync line.
    nlohmann::json& mutable_conf() { return conf_; }
    void update_autosync_line();

    // "Pause"/"Resume", "Open folder" and "⟳  Sync now".
    void toggle_pause();
    void open_folder();
    void sync_now();

    // Takes every queued message and handles it; unknown kinds are dropped.
    void drain_queue();
    // One pulse step of the lights.
    void pulse();
    // One connection check round (on a background thread).
    void check_connection();
    // The account query (on a background thread).
    void start_account_query();
    // A request to the server succeeded (any thread).
    void note_server_ok();

    WorkQueue& q() { return *q_; }
    ActivitySide& side() { return *side_; }
    UpdateBanner& update_banner() { return *banner_; }
    const std::string& root_path() const { return root_path_; }
    const Store& store() const { return store_; }
    const StorageMeter& meter() const;
    std::string headline_text() const;
    double pulse_phase() const { return pulse_phase_; }

private:
    void build(const std::optional<nlohmann::json>& info);
    QPushButton* action_button(const char* name, const char* label, bool primary);
    void add_timer(int first_ms, int every_ms, std::function<void()> handler, const char* what);
    void start_timers();
    bool spawn(std::function<void()> work, const char* what);
    void handle(const WorkMessage& message);
    void apply_conn(const nlohmann::json& payload);
    void apply_meta(const nlohmann::json& payload);
    void call_hook(const MainHook& hook, const char* what);

    MainOptions options_;
    nlohmann::json conf_;
    std::string root_path_;
    Store store_;
    std::shared_ptr<WorkQueue> q_;
    std::shared_ptr<ConnectionCheck> conn_;
    bool paused_ = false;
    double pulse_phase_ = 0;
    std::optional<long long> file_count_;

    HeaderBand* header_ = nullptr;
    StatusCardWidget* card_ = nullptr;
    UpdateBanner* banner_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QLabel* autosync_ = nullptr;
    QFrame* activity_card_ = nullptr;
    ConnectionFooter* footer_ = nullptr;
    std::unique_ptr<ActivitySide> side_;
};

}  // namespace lumvale
