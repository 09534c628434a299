/*
 * Runs the real tray agent with its icon embedded in a trayer process and takes pictures of the
 * screen itself, because the panel belongs to another program and no widget here could draw it.
 * One agent is led through idle, syncing, paused and failed, each step starting from the state
 * before it. The panel must be up before the icon is shown, and the icon embedded before its
 * position can place the menu. Two lambdas take the pictures, one of the enlarged panel and one of
 * the open menu.
 */
#include "app/screens/tray_screen_states.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "app/conf/app_conf.h"
#include "app/gui/tray_icon_view.h"
#include "app/gui/tray_icons.h"
#include "app/screens/screen_wait.h"
#include "app/tray_agent.h"
#include "base/json_file.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale {

namespace {

namespace fs = std::filesystem;

// Used both for trayer's arguments and for the area grabbed, so the two always agree.
constexpr int PANEL_WIDTH = 200;
constexpr int PANEL_HEIGHT = 32;
// The panel is small: shown four times its size so the badge can be seen.
constexpr int PANEL_ZOOM = 4;

// Like wait_for(), but in milliseconds and with `what` as the complaint itself, such as "no tray
// host appeared".
template <class F>
void wait_until(F done, const char* what, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) throw std::runtime_error(std::string("tray screens: ") + what);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Walks PATH entry by entry: "/usr/bin:/bin" is cut at 0-8 and 9-13, then start becomes 14, past
// the length of 13, and the loop ends. An empty entry gives the bare name, looked up in the
// current folder. Returns an empty string when nothing executable is found.
std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path p = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
        start = end + 1;
    }
    return "";
}

// trayer on the process's display, ended with the states.
struct TrayHost {
    pid_t pid = -1;
    TrayHost() {
        // Looked up before the fork, since execl() does not search PATH and a failure in the child
        // would reach the script only as a timeout.
        const std::string trayer = find_program("trayer");
        if (trayer.empty()) throw std::runtime_error("tray screens: trayer is not installed");
        // The child becomes trayer. If that fails it leaves through _exit(), so it never returns
        // into the script or runs the parent's destructors and exit handlers.
        pid = ::fork();
        if (pid == 0) {
            ::execl(trayer.c_str(), trayer.c_str(), "--edge", "bottom", "--align", "left", "--widthtype", "pixel",
                    "--width", std::to_string(PANEL_WIDTH).c_str(), "--heighttype", "pixel", "--height",
                    std::to_string(PANEL_HEIGHT).c_str(), "--tint", "0x2b2f3a", "--transparent", "true", "--alpha",
                    "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TrayHost() {
        // The guard matters after a failed fork: kill() with -1 would signal every process the
        // user may signal. Waiting afterwards leaves no zombie.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The bottom left corner, matching trayer's --edge and --align: on a 1024x768 screen this is
// 200x32 at (0, 736).
QRect panel_rect() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QRect(0, screen.height() - PANEL_HEIGHT, PANEL_WIDTH, PANEL_HEIGHT);
}

// Window 0 stands for the whole screen, which includes what other processes draw.
QImage grab(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

std::vector<std::string> menu_texts(const QMenu* menu) {
    std::vector<std::string> out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator() && !a->text().isEmpty()) out.push_back(a->text().toStdString());
    return out;
}

}  // namespace

void run_tray_screen_states(const std::function<void(const ScreenShot&)>& shot) {
    static TestDir home;  // the agent's files live for the whole process
    ::setenv("HOME", home.path().c_str(), 1);
    DevServer server;
    const HomePaths paths = home_paths_in(home.path());
    const fs::path root = home.path() / "Lumenvale";
    // Written by hand, this file links the folder to the server without a wizard.
    write_json_file(root / ".lumvale" / "config.json", nlohmann::json{{"server", server.url()}, {"token", server.user_token()}},
                    2);
    home.write("Lumenvale/Team/plan.txt", "the plan\n");
    save_app_conf({{"root", root.string()}, {"interval", 300}}, paths.app_conf);

    // Declared before the agent and the view, so the panel is still there when they are destroyed.
    TrayHost host;
    // A tray program has no main window, so a closing window must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    TrayAgentOptions options;
    options.paths = paths;
    // Reports would reach the server as "live" heartbeats; nothing to show.
    options.services.send_diagnostics = [](const std::string&) { return true; };
    auto agent = std::make_unique<TrayAgent>(load_app_conf(paths.app_conf), options);
    // Declared after the agent it works on, and therefore destroyed before it.
    auto view = std::make_unique<TrayIconView>(*agent, load_icons());
    agent->set_view(view.get());
    wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, "no tray host appeared");
    view->show_icon();
    // An icon with a real width has been taken into the panel; menu_shot() places the menu by this
    // geometry.
    wait_until([&] { return view->icon()->geometry().isValid() && view->icon()->geometry().width() > 0; },
               "the icon was not embedded");
    agent->turn();  // the first pass and the indicators
    wait_until([&] { return view->shown_key() == ICON_IDLE; }, "the first pass did not end in sync");
    settle(400);

    auto icon_shot = [&](const std::string& name, const std::string& key) {
        wait_until([&] { return view->shown_key() == key; }, name.c_str());
        settle(400);
        QImage panel = grab(panel_rect());
        ScreenShot s;
        s.name = name;
        // Fast scaling repeats pixels instead of blending them, so the badge stays sharp: 200x32
        // becomes 800x128.
        s.image = panel.scaled(panel.size() * PANEL_ZOOM, Qt::KeepAspectRatio, Qt::FastTransformation);
        s.texts = {view->icon()->toolTip().toStdString()};
        // The agent's own title must appear in the tooltip, which checks that the view followed
        // the agent.
        s.required = {agent->shown().title};
        shot(s);
    };
    auto menu_shot = [&](const std::string& name, const std::vector<std::string>& required) {
        const QRect icon = view->icon()->geometry();
        QMenu* menu = view->menu();
        // Rebuilt before it is measured, so that the size fits the current entries.
        view->rebuild_menu();
        const QSize size = menu->sizeHint();
        // Places the menu's lower edge on the panel: with the panel at 736 and a menu 300 high, y
        // is 436. popup() returns at once, which lets the script go on to the grab.
        menu->popup(QPoint(icon.left(), panel_rect().top() - size.height()));
        wait_until([&] { return menu->isVisible(); }, name.c_str());
        settle(500);
        // Leaves 8 pixels above and to the right and reaches down to include the panel. right() is
        // the last pixel inside, hence 9: a menu 240 wide at x = 0 has right() = 239 and gives a
        // width of 248.
        const QRect area = QRect(0, menu->geometry().top() - 8, std::max(menu->geometry().right() + 9, PANEL_WIDTH),
                                 QGuiApplication::primaryScreen()->geometry().height() - menu->geometry().top() + 8);
        ScreenShot s;
        s.name = name;
        s.image = grab(area);
        s.texts = menu_texts(menu);
        s.required = required;
        shot(s);
        menu->hide();
        settle(200);
    };

    icon_shot("tray-up-to-date", ICON_IDLE);
    menu_shot("tray-menu", {agent->last_result(), "Sync now", "Open Lumenvale folder", "Limit upload  (Unlimited)",
                            "Pause syncing", "Quit Lumenvale", "\U0001F7E2 Server"});

    // The look is set directly, because a real pass could be over before the grab.
    agent->set_state(ICON_SYNC, TITLE_SYNCING);
    icon_shot("tray-syncing", ICON_SYNC);

    agent->act_toggle_pause();
    icon_shot("tray-paused", ICON_PAUSED);

    // Stopped while paused, so the pass that resuming starts is the one that fails.
    server.kill();
    agent->act_toggle_pause();  // resumes and syncs: the server is gone
    // The error icon alone is not enough: the pass must also have ended before the next steps act
    // on the agent.
    wait_until([&] { return view->shown_key() == ICON_ERROR && !agent->syncing(); }, "the failed pass");
    icon_shot("tray-error", ICON_ERROR);

    // The menu below is expected to show this value as 5 Mbps.
    agent->_set_bw(610, "up");
    agent->act_toggle_pause();
    menu_shot("tray-menu-error", {agent->last_result(), "Resume syncing", "Limit upload  (5 Mbps)"});

    // The icon and the loop are stopped while agent, view and panel all still exist.
    view->icon()->hide();
    agent->stop_loop();
}

}  // namespace lumvale
