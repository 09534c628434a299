#include "app/gui/qt_shell.h"

#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/conf/build_settings.h"
#include "app/gui/appearance.h"
#include "app/gui/guarded_application.h"
#include "app/gui/window_main.h"
#include "app/messages.h"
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

}  // namespace

std::string QtShell::toolkit_version() const { return std::string("Qt ") + qVersion(); }

void QtShell::set_appearance() { prepare_toolkit_appearance(); }

int QtShell::window_main(const std::vector<std::string>& args) {
    if (!platform::gui_platform_available()) {
        throw std::runtime_error("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    }
    QtArgs qt_args(args);
    GuardedApplication app(qt_args.argc, qt_args.pointers.data());
    apply_light_appearance(app);
    return run_window(args);
}

int QtShell::tray_main(const std::vector<std::string>&) {
    log.warning("tray: the tray agent is not part of this build yet; exiting");
    std::fprintf(stderr, "%s\n", TRAY_NOT_BUILT_LINE);
    return 0;
}

void QtShell::show_crash_box() {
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
