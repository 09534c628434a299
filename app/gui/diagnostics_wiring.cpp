/*
 * Carries out screen captures and live heartbeats for the window, and installs the check runner
 * for the tray. Hooks left empty are filled in when the object is built; a capture then runs on
 * the caller's thread and its upload on a started one. Failures of the capture, the upload and the
 * thread start are caught here. The busy flag is a shared atomic, so an upload can release it even
 * after the object is gone.
 */
#include "app/gui/diagnostics_wiring.h"

#include <QPointer>

#include <exception>
#include <filesystem>

#include "app/gui/screen_capture.h"
#include "app/gui/ui_post.h"
#include "app/tray_agent.h"
#include "base/quote.h"
#include "diag/log.h"
#include "diagnostics/diag_check_gate.h"
#include "diagnostics/handle_pressure.h"
#include "diagnostics/send_diagnostics.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace fs = std::filesystem;

namespace {

// Only empty hooks are filled, so a caller's own choice, or one made by add_diagnostics_hooks for
// another home, stays.
DiagnosticsHooks with_defaults(DiagnosticsHooks h) {
    if (!h.paths) h.paths = home_paths();
    if (!h.capture) h.capture = [] { return _capture_screenshot(); };
    if (!h.send) {
        h.send = [](const std::string& reason, const std::string& shot) { return send_diagnostics(reason, shot); };
    }
    if (!h.start_thread) h.start_thread = [](std::function<void()> w) { return platform::start_detached_thread(std::move(w)); };
    if (!h.log_handle_pressure) h.log_handle_pressure = [](const std::string& tag) { log_handle_pressure(tag); };
    return h;
}

// Rethrowing is how the stored exception gets its type back; the pointer must hold one, since
// rethrowing a null pointer is undefined.
std::string failure_text(const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return quote_text(e.what());
    } catch (...) {
        return quote_text("an unknown failure");
    }
}

}  // namespace

WindowDiagnostics::WindowDiagnostics(DiagnosticsHooks hooks)
    : hooks_(with_defaults(std::move(hooks))), busy_(std::make_shared<std::atomic<bool>>(false)) {}

void WindowDiagnostics::do_screencap() {
    // exchange tests and claims the flag in one step: of two callers, one gets false and goes on,
    // the other gets true and leaves.
    if (busy_->exchange(true)) {
        log.info("screen: capture skipped (already busy)");
        return;
    }
    log.info("screen: capturing app window");
    std::optional<std::string> shot;
    try {
        shot = hooks_.capture();
    } catch (...) {
        shot.reset();
    }
    // An empty string counts as no picture; the report still goes out, with an empty screenshot.
    if (shot && !shot->empty()) {
        log.info("screen: captured %s", fmt::format("{} b64 chars", shot->size()));
    } else {
        shot.reset();
        log.info("screen: captured nothing (no window to read, or Screen Recording permission missing on macOS)");
    }
    // The thread keeps what it needs by value: the view may be gone when it ends.
    auto busy = busy_;
    auto send = hooks_.send;
    auto work = [busy, send, shot] {
        // Whatever send throws is caught here, so the flag is released after a failed upload too.
        try {
            if (send("screen", shot.value_or(""))) {
                log.info("screen: uploaded (screenshot=%s)", shot ? "yes" : "no");
            } else {
                log.warning("screen: upload failed: %s", quote_text("the server did not take the report"));
            }
        } catch (...) {
            log.warning("screen: upload failed: %s", failure_text(std::current_exception()));
        }
        *busy = false;
    };
    bool started = false;
    try {
        started = hooks_.start_thread(work);
    } catch (...) {
    }
    // The work never ran, so the flag is released here; otherwise each later request would be
    // skipped as busy.
    if (!started) {
        log.warning("screen: upload failed: %s", quote_text("no thread for the upload"));
        *busy_ = false;
    }
}

void WindowDiagnostics::watch_screencap() {
    try {
        std::error_code ec;
        // An error while looking counts as no file.
        if (!fs::exists(hooks_.paths->screencap_req, ec)) return;
        fs::remove(hooks_.paths->screencap_req, ec);  // a file that stays only asks again
        log.info("screen: signal file seen \u2014 capturing");
        do_screencap();
    } catch (...) {
    }
}

void WindowDiagnostics::live_diag(Main& view) {
    try {
        hooks_.log_handle_pressure("(app heartbeat)");
    } catch (...) {
    }
    QPointer<Main> target(&view);
    auto send = hooks_.send;
    try {
        hooks_.start_thread([send, target] {
            bool ok = false;
            try {
                ok = send("live", "");
            } catch (...) {
            }
            // Back on the UI thread, where a view that was closed meanwhile shows as null.
            if (ok) post_to_ui([target] {
                    if (target) target->note_server_ok();
                });
        });
    } catch (...) {
    }
}

void add_diagnostics_hooks(MainOptions& options, DiagnosticsHooks hooks) {
    // A view built on another home's configuration (a test's) keeps to that home.
    if (!options.conf_path.empty()) {
        const fs::path home = options.conf_path.parent_path();
        if (!hooks.paths) hooks.paths = home_paths_in(home);
        if (!hooks.send) {
            DiagContext ctx = process_diag_context();
            ctx.app_conf = options.conf_path;
            ctx.home = home;
            hooks.send = [ctx](const std::string& reason, const std::string& shot) {
                return send_diagnostics(reason, shot, ctx);
            };
        }
    }
    // One object stands behind all three hooks, so a ping's request and the request file share a
    // busy flag; the lambdas keep it alive.
    auto diagnostics = std::make_shared<WindowDiagnostics>(std::move(hooks));
    options.on_screencap = [diagnostics](Main&) { diagnostics->do_screencap(); };
    options.poll_screencap_request = [diagnostics](Main&) { diagnostics->watch_screencap(); };
    options.live_diagnostics = [diagnostics](Main& view) { diagnostics->live_diag(view); };
}

void install_diag_check_runner(std::function<bool(const std::string& name)> run, const Clock* clock) {
    // The gate is made once here and handed to the runner, so it spans later requests.
    tray_diag_check_runner() = gated_diag_check_runner(std::make_shared<DiagCheckGate>(clock), std::move(run));
}

}  // namespace lumvale
