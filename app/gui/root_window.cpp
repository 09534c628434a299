/*
 * Builds the main window around one replaceable central view and a Help menu whose actions go
 * through two callbacks kept in the options. The constructor fills in missing callbacks before it
 * builds the menus, then sets an empty view, so there is a central widget from the start. Sending
 * diagnostics leaves the UI thread for the send and returns to it for the result box. The
 * process-wide window pointer is separate: the constructor does not set it, set_root_window does.
 */
#include "app/gui/root_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <QUrl>
#include <fmt/format.h>

#include "app/assets.h"
#include "app/conf/build_settings.h"
#include "app/messages.h"
#include "app/gui/ui_post.h"
#include "app/palette.h"
#include "diag/log.h"
#include "diagnostics/send_diagnostics.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

RootWindow* g_root_window = nullptr;

}  // namespace

RootWindow* root_window() { return g_root_window; }
void set_root_window(RootWindow* window) { g_root_window = window; }

RootWindow::RootWindow(RootWindowOptions options) : options_(std::move(options)) {
    if (!options_.send_diagnostics) options_.send_diagnostics = [] { return send_diagnostics("manual"); };
    if (!options_.open_url) {
        options_.open_url = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    }
    setWindowTitle(APP_NAME);
    resize(780, 640);
    setMinimumSize(680, 560);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(C_BG));
    setPalette(p);
    setAutoFillBackground(true);
    try {
        build_menus();
    } catch (...) {
        // the window works without its menus
    }
    auto* empty = new QWidget(this);
    empty->setObjectName("view");
    setCentralWidget(empty);
}

void RootWindow::build_menus() {
    QMenu* help = menuBar()->addMenu(HELP_MENU);
    help->setObjectName("help_menu");
    QAction* open_help = help->addAction(HELP_ITEM);
    // The handlers look up the callback in options_ at the click, not when the menu is built.
    connect(open_help, &QAction::triggered, this, [this] { options_.open_url(HELP_URL); });
    QAction* send = help->addAction(SEND_DIAGNOSTICS_ITEM);
    connect(send, &QAction::triggered, this, [this] { on_send_diagnostics(); });
}

void RootWindow::on_send_diagnostics() {
    // The thread gets a copy of the sender and a guarded pointer instead of this, because the
    // window may be destroyed while the report is on its way. The pointer is tested only back on
    // the UI thread.
    QPointer<RootWindow> self(this);
    DiagnosticsSender sender = options_.send_diagnostics;
    auto show_result = [](QWidget* parent, bool ok) {
        auto* box = new QMessageBox(QMessageBox::Information, APP_NAME,
                                    QString::fromUtf8(ok ? DIAGNOSTICS_SENT_TEXT : DIAGNOSTICS_FAILED_TEXT),
                                    QMessageBox::Ok, parent);
        box->setObjectName("diagnostics_result");
        // open() returns at once, so the box has to delete itself when it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    bool started = platform::start_detached_thread([self, sender, show_result] {
        // A sender that throws counts as a failed send, since ok stays false.
        bool ok = false;
        try {
            ok = sender();
        } catch (...) {
        }
        post_to_ui([self, ok, show_result] {
            if (self) show_result(self, ok);
        });
    });
    if (!started) {
        log.warning("diagnostics: no thread to send the report on");
        show_result(this, false);
    }
}

void RootWindow::show_view(QWidget* view) {
    if (!view->objectName().size()) view->setObjectName("view");
    // Taking the old view out first hands its ownership back to this method. deleteLater then lets
    // a handler of the old view that led here finish before its object goes.
    QWidget* old = takeCentralWidget();
    setCentralWidget(view);
    if (old) old->deleteLater();
}

void RootWindow::grow_to_fit(QSize view_size) {
    // What the window adds around its view: the menu bar, unless the
    // desktop shows it outside the window.
    const QMenuBar* bar = menuBar();
    const int chrome = bar && !bar->isNativeMenuBar() ? bar->sizeHint().height() : 0;
    QSize wanted(std::max(width(), view_size.width()), std::max(height(), view_size.height() + chrome));
    if (const QScreen* s = screen()) {
        // The room is the screen's free area less the title bar and borders. A 780x640 window with
        // a 24 pixel menu bar and a 700x800 view wants 780x824; with room for 1000x760 it gets
        // 780x760. expandedTo comes last, so a window already larger than the room keeps its size.
        const QSize room = s->availableGeometry().size() - (frameGeometry().size() - size());
        wanted = wanted.boundedTo(room).expandedTo(size());
    }
    if (wanted != size()) resize(wanted);
}

std::string RootWindow::geometry_text() const {
    // The position is that of the frame, while the size leaves the frame out.
    QRect g = frameGeometry();
    return fmt::format("{}x{}+{}+{}", width(), height(), g.x(), g.y());
}

std::string RootWindow::state_text() const {
    Qt::WindowStates s = windowState();
    // Window states are flags that can be set together, so a maximized window that was minimized
    // reports "minimized".
    if (s & Qt::WindowMinimized) return "minimized";
    if (s & Qt::WindowFullScreen) return "fullscreen";
    if (s & Qt::WindowMaximized) return "maximized";
    return "normal";
}

void RootWindow::bring_to_front() {
    // Clearing just this flag lets a maximized window come back maximized.
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool set_default_window_icon() {
    try {
        for (const char* name : {ICON_512, ICON_64}) {
            QIcon icon(QString::fromStdString(asset_path(name).string()));
            // An icon made from a missing file need not be null; the empty size list is what shows
            // that no image was read.
            if (icon.isNull() || icon.availableSizes().isEmpty()) continue;
            QApplication::setWindowIcon(icon);
            return true;
        }
    } catch (...) {
    }
    return false;
}

}  // namespace lumvale
