// For widget tests: the one QApplication of a test program, on Qt's
// offscreen platform, and a way to run its event loop until something holds.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <cstdlib>

#include "app/gui/appearance.h"
#include "app/gui/guarded_application.h"

namespace lumvale::gui_test {

// Created on first use with the light appearance the window role sets.
inline QApplication& gui_test_app() {
    static int argc = 1;
    static char name[] = "lumvale_gui_tests";
    static char* argv[] = {name, nullptr};
    static GuardedApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* a = new GuardedApplication(argc, argv);
        apply_light_appearance(*a);
        return a;
    }();
    return *app;
}

// Runs the event loop until `done()` holds; false after `ms` milliseconds.
template <class F>
bool process_until(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace lumvale::gui_test
