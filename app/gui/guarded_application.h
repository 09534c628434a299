// The QApplication of the window role. A failure escaping a UI callback
// (an event handler, a timer, a menu action) is logged at error level with
// its trace instead of ending the process, and the UI goes on.
#pragma once

#include <QApplication>

namespace lumvale {

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace lumvale
