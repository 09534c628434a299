/*
 * Runs the desktop window from start-up to the end of its event loop. A waiting staged update is
 * dealt with first; then the update actions and the root window are registered, and the saved
 * configuration decides between the main view and the wizard. The tray agent is launched at once
 * on a configured computer, otherwise only after a link. The start-up report and the update loop
 * begin once the window is shown, and a failure to start either is logged without stopping the
 * window.
 */
#include "app/gui/window_main.h"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/conf/app_conf.h"
#include "app/conf/build_settings.h"
#include "app/conf/home_paths.h"
#include "app/configured.h"
#include "app/core_update_actions.h"
#include "app/gui/root_window.h"
#include "app/gui/window_views.h"
#include "app/launch_commands.h"
#include "app/update_actions.h"
#include "app/update_hooks.h"
#include "diag/log.h"
#include "diagnostics/send_diagnostics.h"
#include "platform/detached_thread.h"
#include "platform/pid_file.h"
#include "platform/process.h"

namespace lumvale {

namespace {

// On macOS a click on the Dock icon of the running application reactivates
// it; the window comes to the front then too.
#ifdef __APPLE__
constexpr bool RAISE_ON_REACTIVATION = true;
#else
constexpr bool RAISE_ON_REACTIVATION = false;
#endif

}  // namespace

void ensure_tray_agent() {
    try {
        // A FROZEN build skips the question and launches regardless. Exceptions end in the empty
        // handler below, so the tray can't stop the window from opening.
        if (!FROZEN && !QSystemTrayIcon::isSystemTrayAvailable()) return;
        if (!platform::launch_detached(tray_cmd())) log.warning("tray: could not start the tray agent");
    } catch (...) {
    }
}

int run_window(const std::vector<std::string>&) {
    diag("main() entered");
    // A staged build waiting is installed before anything is shown: on
    // success the update script takes over and this process ends here.
    apply_staged_update_at_startup();
    // Must precede show_main_view, which reads these actions and the policy when it builds the
    // view's options.
    set_window_update_actions(core_update_actions(), update_policy_of(update_settings()));

    RootWindow window;
    set_root_window(&window);
    const HomePaths& paths = home_paths();
    // Removal at exit is arranged only after a successful write, so a file this process did not
    // write is left alone.
    if (platform::write_pid_file(paths.app_pidfile)) platform::remove_pid_file_at_exit(paths.app_pidfile);
    diag("root window created");

    nlohmann::json conf = load_app_conf();
    bool configured = is_configured(conf);
    set_default_window_icon();
    diag("config loaded (configured=%s)", configured ? "True" : "False");

    if (configured) {
        show_main_view(window, std::nullopt);
        ensure_tray_agent();
    } else {
        show_wizard(window, [] { ensure_tray_agent(); });
    }

    window.show();
    try {
        QScreen* screen = window.screen();
        QSize size = screen ? screen->size() : QSize();
        diag("window: geometry=%s screen=%dx%d state=%s viewable=%s", window.geometry_text(), size.width(),
             size.height(), window.state_text(), window.isVisible() ? "True" : "False");
    } catch (...) {
    }
    window.bring_to_front();
    // Asks again after 0.3 and 1.2 seconds, in case the first request came too early for the
    // desktop. With the window as context, a timer still waiting is dropped when the window is
    // destroyed.
    QTimer::singleShot(300, &window, [&window] { window.bring_to_front(); });
    QTimer::singleShot(1200, &window, [&window] { window.bring_to_front(); });
    if (RAISE_ON_REACTIVATION) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &window, [&window](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) window.bring_to_front();
        });
    }
    QApplication::processEvents();

    if (!platform::start_detached_thread([] { send_diagnostics("startup"); })) {
        log.warning("diagnostics: no thread for the start-up report; it is not sent");
    }
    if (!start_update_loop()) log.warning("update: no thread for the update loop; no automatic update checks");

    diag("entering main loop");
    QApplication::exec();
    diag("main loop exited");
    // The window is a local object, so the global pointer is cleared before the return destroys
    // it.
    set_root_window(nullptr);
    return 0;
}

}  // namespace lumvale
