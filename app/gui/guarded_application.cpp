#include "app/gui/guarded_application.h"

#include "diag/log.h"

namespace lumvale {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log.exception("ui: unhandled exception in a UI callback");
        return false;
    }
}

}  // namespace lumvale
