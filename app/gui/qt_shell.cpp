#include "app/gui/qt_shell.h"

#include <QMessageBox>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/conf/build_settings.h"
#include "app/gui/appearance.h"
#include "app/gui/guarded_application.h"
#include "app/gui/tray_run.h"
#include "app/gui/window_main.h"
#include "app/messages.h"
#include "app/run_app.h"
#include "app/tray_memory.h"
#include "app/tray_texts.h"
#include "diag/log.h"
#include "platform/display.h"

namespace lumvale {

namespace {

// QApplication keeps references to argc and argv for its whole life.
struct QtArgs {
    explicit QtArgs(const std::vector<std::string>& args) : storage(args) {
        if (storage.empty()) storage.push_back(APP_NAME);
        for (auto& a : storage) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        argc = static_cast<int>(storage.size());
    }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    int argc = 0;
};

QtMessageHandler g_previous_qt_handler = nullptr;
std::atomic<bool> g_showing_crash_box{false};

// Qt aborts the process after a fatal message, e.g. when DISPLAY names an X
// server it cannot reach or no platform plugin loads. That is a failed
// start like any other: it takes the crash path (logged, reported, status
// 1) instead of ending in an abort. No error box: the toolkit is what
// failed, and a fatal message while the box itself opens is simply the
// box's failure, which is ignored.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (g_previous_qt_handler) g_previous_qt_handler(type, context, message);
        return;
    }
    if (!g_showing_crash_box.exchange(true)) {
        startup_crash("Qt fatal error: " + message.toStdString(), nullptr);
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

void install_qt_fatal_handler() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_qt_handler = qInstallMessageHandler(on_qt_message); });
}

}  // namespace

std::string QtShell::toolkit_version() const { return std::string("Qt ") + qVersion(); }

void QtShell::set_appearance() { prepare_toolkit_appearance(); }

int QtShell::window_main(const std::vector<std::string>& args) {
    if (!platform::gui_platform_available()) {
        throw std::runtime_error("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    }
    install_qt_fatal_handler();
    QtArgs qt_args(args);
    GuardedApplication app(qt_args.argc, qt_args.pointers.data());
    apply_light_appearance(app);
    return run_window(args);
}

int QtShell::tray_main(const std::vector<std::string>& args) {
    // Without a display there is no tray to sit in.
    if (!platform::gui_platform_available()) {
        std::fprintf(stdout, "%s\n", TRAY_NO_FACILITY_LINES);
        return 1;
    }
    use_small_pages();  // an idle agent: small heap, long life
    install_qt_fatal_handler();
    QtArgs qt_args(args);
    GuardedApplication app(qt_args.argc, qt_args.pointers.data());
    apply_light_appearance(app);
    return run_tray();
}

void QtShell::show_crash_box() {
    install_qt_fatal_handler();
    g_showing_crash_box = true;
    static QtArgs qt_args({APP_NAME});
    // The window's QApplication, if any, is gone with the failed start.
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    std::unique_ptr<QApplication> fresh;
    if (!app) {
        fresh = std::make_unique<QApplication>(qt_args.argc, qt_args.pointers.data());
        apply_light_appearance(*fresh);
    }
    QMessageBox::critical(nullptr, CRASH_BOX_TITLE, CRASH_BOX_TEXT);
}

}  // namespace lumvale
