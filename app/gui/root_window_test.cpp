// Widget tests on Qt's offscreen platform.
#include "app/gui/root_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

#include "app/conf/build_settings.h"
#include "app/gui/app_font.h"
#include "app/gui/appearance.h"
#include "app/gui/gui_test_app.h"
#include "app/messages.h"
#include "app/palette.h"
#include "diag/log.h"

using namespace lumvale;

namespace {

// Widgets need a running QApplication, so the tests call this before they create one.
QApplication& test_app() { return gui_test::gui_test_app(); }
using gui_test::process_until;

// Looks the menu up by the object name that build_menus gives it; null when building the menus
// failed.
QMenu* help_menu(RootWindow& w) { return w.menuBar()->findChild<QMenu*>("help_menu"); }

// Compares the text exactly and gives null when no action carries it.
QAction* action_named(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == QString::fromUtf8(text)) return a;
    }
    return nullptr;
}

// Keeps each log record as "LEVEL message", so a test can compare level and text in one string.
struct Captured : LogHandler {
    std::vector<std::string> messages;
    void emit(const LogRecord& r) override { messages.push_back(std::string(level_name(r.level)) + " " + r.message); }
};

}  // namespace

// Checks the state straight after construction, without showing the window. The pattern lets each
// offset be negative, as in "780x640+-5+20", because the place depends on the platform.
TEST(RootWindow, TitleSizesBackgroundAndEmptyView) {
    test_app();
    RootWindow w;
    EXPECT_EQ(w.windowTitle(), "Lumenvale");
    EXPECT_EQ(w.size(), QSize(780, 640));
    EXPECT_EQ(w.minimumSize(), QSize(680, 560));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(C_BG));
    ASSERT_NE(w.centralWidget(), nullptr);
    EXPECT_EQ(w.centralWidget()->objectName(), "view");
    EXPECT_EQ(w.state_text(), "normal");
    EXPECT_TRUE(std::regex_match(w.geometry_text(), std::regex(R"(780x640\+-?\d+\+-?\d+)"))) << w.geometry_text();
}

TEST(RootWindow, HelpMenuOpensTheHelpSite) {
    test_app();
    std::vector<std::string> opened;
    // Both callbacks are replaced, so the test neither opens a browser nor sends a report.
    RootWindow w(RootWindowOptions{.send_diagnostics = [] { return true; },
                                   .open_url = [&](const std::string& url) { opened.push_back(url); }});
    QMenu* help = help_menu(w);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title(), "Help");
    ASSERT_EQ(help->actions().size(), 2);
    EXPECT_EQ(help->actions()[0]->text(), HELP_ITEM);
    EXPECT_EQ(help->actions()[1]->text(), SEND_DIAGNOSTICS_ITEM);
    help->actions()[0]->trigger();
    // Comparing the whole list also proves that one click opens exactly one address.
    EXPECT_EQ(opened, std::vector<std::string>{HELP_URL});
}

// Runs the menu action once with a sender that succeeds and once with one that fails, and expects
// a box of the same kind with a different text.
TEST(RootWindow, SendDiagnosticsReportsTheOutcomeInABox) {
    test_app();
    for (bool ok : {true, false}) {
        // Starts as true, so the later check passes only if the sender really ran and did so on
        // another thread. It is atomic because that thread writes it while the UI thread goes on.
        std::atomic<bool> on_ui_thread{true};
        QThread* ui = QThread::currentThread();
        RootWindow w(RootWindowOptions{.send_diagnostics =
                                           [&, ok] {
                                               on_ui_thread = QThread::currentThread() == ui;
                                               return ok;
                                           },
                                       .open_url = [](const std::string&) {}});
        action_named(help_menu(w), SEND_DIAGNOSTICS_ITEM)->trigger();
        QMessageBox* box = nullptr;
        // The box is created by a callback posted to the UI thread, so events have to be processed
        // until it turns up among the window's children.
        ASSERT_TRUE(process_until([&] { return (box = w.findChild<QMessageBox*>("diagnostics_result")) != nullptr; }))
            << "no box for ok=" << ok;
        EXPECT_FALSE(on_ui_thread) << "the report must be sent off the UI thread";
        EXPECT_EQ(box->windowTitle(), "Lumenvale");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->text(), QString::fromUtf8(ok ? DIAGNOSTICS_SENT_TEXT : DIAGNOSTICS_FAILED_TEXT));
        box->close();
    }
}

TEST(RootWindow, ShowViewReplacesTheViewShown) {
    test_app();
    RootWindow w;
    // The guarded pointer turns null when the first view is destroyed, which is how the test sees
    // the deletion.
    QPointer<QWidget> first = w.centralWidget();
    auto* view = new QWidget();
    view->setObjectName("main_view");
    w.show_view(view);
    EXPECT_EQ(w.centralWidget(), view);
    ASSERT_TRUE(process_until([&] {
        // show_view deletes the old view with deleteLater. Deferred deletes are not handled by
        // every round of event processing, so they are sent explicitly here.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }));
}

TEST(WindowIcon, TheLargeIconBecomesEveryWindowsIcon) {
    test_app();
    ASSERT_TRUE(set_default_window_icon());
    QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The 512 pixel size tells the first choice apart from the 64 pixel fallback, which would also
    // give a usable icon.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(512, 512)));
}

TEST(AppFont, DefaultFamilyWholeSizesTwoWeights) {
    test_app();
    // A fractional size is rounded to whole points: 12.6 becomes 13, where dropping the fraction
    // would give 12.
    QFont bold = app_font(12.6, "bold");
    EXPECT_EQ(bold.family(), QApplication::font().family());
    EXPECT_EQ(bold.pointSize(), 13);
    EXPECT_TRUE(bold.bold());
    // Without a weight argument the font is not bold.
    QFont normal = app_font(20);
    EXPECT_EQ(normal.pointSize(), 20);
    EXPECT_FALSE(normal.bold());
}

// Checks the style and four palette colours on the application itself, from which new widgets take
// theirs.
TEST(Appearance, LightWhateverTheSystemSays) {
    QApplication& app = test_app();
    EXPECT_EQ(app.style()->name().toLower(), "fusion");
    QPalette p = app.palette();
    EXPECT_EQ(p.color(QPalette::Window), QColor(C_BG));
    EXPECT_EQ(p.color(QPalette::WindowText), QColor(C_INK));
    EXPECT_EQ(p.color(QPalette::Base), QColor(C_CARD));
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(C_INDIGO));
}

namespace {

// Throws on whatever event it receives, standing in for a broken UI callback.
struct Throwing : QObject {
    bool event(QEvent*) override { throw std::runtime_error("callback broke"); }
};

}  // namespace

TEST(GuardedApplication, AFailureInAUiCallbackIsLoggedAndTheUiGoesOn) {
    test_app();
    auto captured = std::make_shared<Captured>();
    lumvale::log.add_handler(captured);
    Throwing target;
    QEvent ev(QEvent::User);
    // The exception must not reach the caller: the application catches it and reports the event as
    // not handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &ev));
    // Removed before the comparison, so the handler does not stay registered for later tests
    // whatever the result.
    lumvale::log.remove_handler(captured);
    EXPECT_EQ(captured->messages, std::vector<std::string>{"ERROR ui: unhandled exception in a UI callback"});
}
