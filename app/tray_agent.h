// The tray agent's logic without the tray: its loop on its own thread (own
// syncs on the configured period, reflecting other processes' syncs, the
// live heartbeat, the command poll, the server and internet probes, the
// self-restart check), one pass with its status line and the operator's
// request, and the menu's actions. The Qt side (app/gui/tray_icon_view.h)
// puts the looks on a QSystemTrayIcon and calls the actions.
//
// Threading: the loop runs on its own thread, passes on the loop thread or
// on a "Sync now" thread, heartbeats, polls, reports and checks on short
// threads of their own; everything here may be called from any of them.
// `syncing` alone keeps two passes of the agent from overlapping.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/conf/home_paths.h"
#include "app/tray_menu_model.h"
#include "app/tray_process.h"
#include "app/tray_status_reader.h"
#include "app/tray_texts.h"
#include "app/tray_update.h"
#include "base/clock.h"
#include "engine/store.h"

namespace lumvale {

// Where the agent's looks and menu go. Called from any thread.
class TrayView {
public:
    virtual ~TrayView() = default;
    virtual void show_look(const TrayLook& look) = 0;
    virtual void refresh_menu() = 0;
    // Ends the tray's event loop.
    virtual void stop() = 0;
};

// Told about the agent's own passes and its pause switch (the local change
// watch listens). Called from the thread that runs the pass or the action.
class TrayPassObserver {
public:
    virtual ~TrayPassObserver() = default;
    virtual void pass_started() = 0;
    virtual void pass_finished() = 0;
    virtual void pause_changed(bool paused) = 0;
};

// What the agent uses from outside; an empty function takes the real one.
struct TrayServices {
    // One quiet pass of the engine on the folder; throws what the pass throws.
    std::function<void(const Store& store)> sync_pass;
    // A diagnostics report; true when the server took it.
    std::function<bool(const std::string& reason)> send_diagnostics;
    // The server's ping answer with the folder's stored connection settings.
    std::function<nlohmann::json(const Store& store, double timeout)> ping;
    std::function<bool(double timeout)> internet_up;
    // An operator's named check; the remote-checks feature fills it.
    std::function<void(const std::string& name)> run_diag_check;
    std::function<bool(std::function<void()> work)> start_thread;
    std::function<void(const std::string& tag)> log_handle_pressure;
};

// The process-wide named-check runner (empty: checks are logged as not
// available in this build).
std::function<void(const std::string& name)>& tray_diag_check_runner();

struct TrayAgentOptions {
    HomePaths paths = home_paths();
    Clock* clock = nullptr;  // the system clock when null
    double turn_seconds = 5;
    TrayServices services;
    ProcessContext process;        // app_pidfile, self_pid and exe filled in when empty
    bool frozen = false;           // self-restart only in the shipped build
    TrayUpdateHooks* update = nullptr;  // tray_update_hooks() when null
    std::function<void(int status)> exit_process;  // std::_Exit when empty
};

class TrayAgent {
public:
    // `conf` is the application configuration as read at start.
    TrayAgent(nlohmann::json conf, TrayAgentOptions options);

    void set_view(TrayView* view);
    // Null: nobody listens. The observer must outlive the agent's passes.
    void set_pass_observer(TrayPassObserver* observer) { observer_ = observer; }

    // Runs turn() every turn_seconds until stop_loop().
    void loop();
    void stop_loop() { stopping_ = true; }
    // One turn of the loop.
    void turn();

    void sync_once();
    void set_state(const std::string& key, const std::string& title);
    void _reflect_shared_state();
    // Acts on the request waiting in the engine's slot.
    void relay_request();

    // Menu actions (UI thread; long work starts a thread).
    void act_sync_now();
    void act_open_folder();
    void act_open_app();
    void act_open_portal();
    void act_toggle_pause();
    void act_send_diagnostics();
    void _set_bw(long long kbps, const std::string& direction);
    long long _cur_bw(const std::string& direction) const;
    void act_install_update();
    void act_quit();

    bool _app_is_running() const;
    void _kill_gui_instances() const;
    void _tray_apply_update();
    void _maybe_self_restart();

    // What the menu shows now.
    TrayMenuState menu_state() const;
    std::optional<std::string> _staged_ver() const;

    std::string last_result() const;
    TrayLook shown() const;
    bool paused() const { return paused_; }
    bool syncing() const { return syncing_; }
    bool internet_ok() const { return net_ok_flag_; }
    bool server_ok() const { return srv_ok_flag_; }
    const std::string& root_path() const { return root_path_; }
    // Whether root_path/.lumvale is a folder.
    bool folder_present() const;

private:
    double now() const;
    void set_result(const std::string& text);
    bool start_thread(std::function<void()> work) const;
    void command_poll();
    void heartbeat();
    void signal_screen();
    void open_with_default(const std::string& target);

    nlohmann::json conf_;
    std::string root_path_;
    TrayAgentOptions options_;
    Clock& clock_;
    TrayUpdateHooks& update_;
    TrayView* view_ = nullptr;
    std::atomic<TrayPassObserver*> observer_{nullptr};

    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> syncing_{false};
    std::atomic<double> last_server_ok_{0};
    std::atomic<double> last_net_check_{0};
    std::atomic<bool> net_ok_flag_{false};
    std::atomic<bool> srv_ok_flag_{false};
    std::atomic<double> last_cmd_poll_{0};
    std::atomic<double> last_srv_probe_{0};
    double last_full_ = 0;
    double last_live_ = 0;
    std::optional<unsigned long long> exe_ino_;

    mutable std::mutex mutex_;  // guards the texts and the shown look
    std::string last_result_;
    std::optional<TrayLook> shown_;
    mutable std::mutex reader_mutex_;
    mutable SharedStatusReader reader_;
};

}  // namespace lumvale
