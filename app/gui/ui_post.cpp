#include "app/gui/ui_post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace lumvale {

void post_to_ui(std::function<void()> fn) {
    // Never deleted: a background thread may post while the process exits.
    // It belongs to the application's (UI) thread whichever thread posts first.
    static QObject* const receiver = [] {
        auto* r = new QObject();
        if (QCoreApplication* app = QCoreApplication::instance()) r->moveToThread(app->thread());
        return r;
    }();
    QMetaObject::invokeMethod(receiver, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

}  // namespace lumvale
