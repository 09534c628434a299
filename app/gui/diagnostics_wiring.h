// The operator's requests and the live heartbeat in the two GUI roles.
//
// Window: add_diagnostics_hooks() fills the main view's seams —
//   on_screencap             a "screen" request seen on the view's own ping
//   poll_screencap_request   ~/.lumvale-screencap.req, written by the tray
//   live_diagnostics         the "live" report every 30 s
// A capture reads the window on the UI thread and uploads on a background
// thread with reason "screen"; a second request while one is under way is
// dropped, not queued.
//
// Tray: install_diag_check_runner() gives the agent its named checks
// (run_diag_check behind the one-run-per-name gate).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/conf/home_paths.h"
#include "app/gui/main_view.h"
#include "base/clock.h"

namespace lumvale {

// What the window's diagnostics use; an empty function takes the real one.
struct DiagnosticsHooks {
    // The home folder of the screen-capture request file. None: the one of
    // the view's configuration (MainOptions::conf_path) when it names one,
    // else this user's.
    std::optional<HomePaths> paths;
    // _capture_screenshot(): the root window as base64 PNG, or nothing.
    std::function<std::optional<std::string>()> capture;
    // send_diagnostics(reason, screenshot) for the same configuration;
    // called on a background thread.
    std::function<bool(const std::string& reason, const std::string& screenshot)> send;
    // platform::start_detached_thread.
    std::function<bool(std::function<void()> work)> start_thread;
    // log_handle_pressure(tag).
    std::function<void(const std::string& tag)> log_handle_pressure;
};

// The window's side, one per main view. UI thread, except where noted.
class WindowDiagnostics {
public:
    explicit WindowDiagnostics(DiagnosticsHooks hooks);

    // Main._do_screencap: capture now and upload in the background.
    void do_screencap();
    // Main._watch_screencap: the request file, deleted, then a capture.
    void watch_screencap();
    // Main._live_diag: handle figures, then the "live" report; when the
    // server takes it, `view` counts the server as just reached.
    void live_diag(Main& view);

    // A capture is under way (any thread).
    bool busy() const { return *busy_; }

private:
    DiagnosticsHooks hooks_;
    std::shared_ptr<std::atomic<bool>> busy_;
};

// Fills on_screencap, poll_screencap_request and live_diagnostics.
void add_diagnostics_hooks(MainOptions& options, DiagnosticsHooks hooks = {});

// Sets the tray agent's named-check runner: `run` (run_diag_check when
// empty) once per name of a request. `clock` (the system clock when null)
// must live as long as the process.
void install_diag_check_runner(std::function<bool(const std::string& name)> run = {}, const Clock* clock = nullptr);

}  // namespace lumvale
