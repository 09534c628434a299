// The tray menu as Qt shows it, and its actions reaching the agent.
#include "app/gui/tray_icon_view.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/tray_icons.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::process_until;
namespace fs = std::filesystem;

namespace {

struct Tray {
    TestDir home;
    HomePaths paths = home_paths_in(home.path());
    FakeClock clock;
    int passes = 0;
    std::unique_ptr<TrayAgent> agent;
    std::unique_ptr<TrayIconView> view;

    explicit Tray(nlohmann::json conf) {
        // Comes before the view is made, because QMenu and QPixmap need an application object.
        gui_test::gui_test_app();
        conf["root"] = (home.path() / "Root").string();
        save_app_conf(conf, paths.app_conf);
        TrayAgentOptions o;
        o.paths = paths;
        o.clock = &clock;
        o.services.sync_pass = [this](const Store&) { ++passes; };
        // Runs the work inline instead of on a thread, so it has finished when the agent's call to
        // start_thread returns.
        o.services.start_thread = [](std::function<void()> w) {
            w();
            return true;
        };
        agent = std::make_unique<TrayAgent>(load_app_conf(paths.app_conf), o);
        view = std::make_unique<TrayIconView>(*agent, load_icons(fs::path(LUMVALE_SOURCE_DIR) / "assets"));
        // The view needs the agent to be built, so the agent learns of its view only afterwards.
        agent->set_view(view.get());
    }

    std::vector<std::string> texts(QMenu* menu) const {
        std::vector<std::string> out;
        for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
        return out;
    }
    // Only for ids of items that have a submenu; for others menu() is null, and checked() would
    // dereference it.
    QMenu* submenu(const char* id) const { return view->action(id)->menu(); }
    // Joins the texts of all checked choices, so comparing with a single text also proves that no
    // second choice is checked.
    std::string checked(const char* id) const {
        std::string out;
        for (QAction* a : submenu(id)->actions())
            if (a->isChecked()) out += a->text().toStdString();
        return out;
    }
};

}  // namespace

TEST(TrayIconView, MenuAsShown) {
    // A null upload limit reads as unlimited, and bw_limit_kbps shows up as the download limit.
    Tray t(nlohmann::json{{"bw_up_limit_kbps", nullptr}, {"bw_limit_kbps", 610}});
    // The version text is taken from the menu itself: its place in the list is tested here, not
    // its wording.
    const std::vector<std::string> want = {
        "Not synced yet", "---", "Sync now", "Open Lumenvale folder", "Open Lumenvale app", "Open web portal",
        "Limit upload  (Unlimited)", "Limit download  (5 Mbps)", "Send Diagnostics to Support", "---",
        "Pause syncing", "---", "Quit Lumenvale", "---", "\U0001F534 Internet unreachable",
        "\U0001F534 Server unreachable", t.view->action(MENU_VERSION)->text().toStdString()};
    EXPECT_EQ(t.texts(t.view->menu()), want);
    EXPECT_EQ(t.view->menu()->defaultAction(), t.view->action(MENU_OPEN_FOLDER));
    EXPECT_FALSE(t.view->action(MENU_STATUS)->isEnabled());
    EXPECT_FALSE(t.view->action(MENU_SERVER)->isEnabled());
    EXPECT_TRUE(t.view->action(MENU_SYNC_NOW)->isEnabled());
    EXPECT_EQ(t.checked(MENU_BW_UP), "Unlimited");
    EXPECT_EQ(t.checked(MENU_BW_DOWN), "5 Mbps");
    EXPECT_EQ(t.view->icon()->toolTip().toStdString(), "Lumenvale");
    EXPECT_EQ(t.view->icon()->contextMenu(), t.view->menu());
}

TEST(TrayIconView, ChoosingALimitSavesItAndRechecks) {
    Tray t(nlohmann::json{{"interval", 900}});
    const struct {
        const char* id;
        const char* action;
        const char* key;
        long long value;
        const char* item_text;
        const char* checked;
    } cases[] = {
        {MENU_BW_UP, "up:1221", "bw_up_limit_kbps", 1221, "Limit upload  (10 Mbps)", "10 Mbps"},
        {MENU_BW_DOWN, "down:12207", "bw_down_limit_kbps", 12207, "Limit download  (100 Mbps)", "100 Mbps"},
        {MENU_BW_UP, "up:0", "bw_up_limit_kbps", 0, "Limit upload  (Unlimited)", "Unlimited"},
    };
    // The cases share one tray and build on each other: the last one lifts the upload limit that
    // the first one set.
    for (const auto& c : cases) {
        QAction* choice = t.view->action(c.action);
        ASSERT_NE(choice, nullptr) << c.action;
        choice->trigger();
        // The file is read without waiting, since the choice is saved during trigger(). The menu
        // text follows through a posted rebuild, hence the process_until below, which looks the
        // action up afresh on each try.
        const auto conf = load_app_conf(t.paths.app_conf);
        EXPECT_EQ(conf[c.key], c.value) << c.action;
        // Saving a limit must leave unrelated settings in the file alone.
        EXPECT_EQ(conf["interval"], 900) << c.action;
        ASSERT_TRUE(process_until([&] { return t.view->action(c.id)->text().toStdString() == c.item_text; }))
            << c.action;
        EXPECT_EQ(t.checked(c.id), c.checked) << c.action;
    }
}

TEST(TrayIconView, PauseChangesTheItemAndTheIcon) {
    Tray t(nlohmann::json::object());
    t.view->action(MENU_PAUSE)->trigger();
    ASSERT_TRUE(process_until([&] { return t.view->action(MENU_PAUSE)->text() == "Resume syncing"; }));
    ASSERT_TRUE(process_until([&] { return t.view->shown_key() == "paused"; }));
    EXPECT_EQ(t.view->icon()->toolTip().toStdString(), "Lumenvale \u2014 paused");
    t.view->action(MENU_PAUSE)->trigger();
    ASSERT_TRUE(process_until([&] { return t.view->action(MENU_PAUSE)->text() == "Pause syncing"; }));
    // A total of one also shows that neither creating the agent nor pausing it ran a pass.
    EXPECT_EQ(t.passes, 1);  // resuming syncs at once
}

TEST(TrayIconView, InstallItemOnlyWhileABuildIsStaged) {
    Tray t(nlohmann::json::object());
    EXPECT_EQ(t.view->action(MENU_INSTALL), nullptr);
    std::optional<std::string> staged = "3.18.0";
    // The hook refers to the local `staged`, so it is reset below before that variable goes out of
    // scope.
    tray_update_hooks().staged_version = [&] { return staged; };
    // Called directly because setting the hook does not itself refresh the menu.
    t.view->rebuild_menu();
    ASSERT_NE(t.view->action(MENU_INSTALL), nullptr);
    EXPECT_EQ(t.view->action(MENU_INSTALL)->text().toStdString(), "Install update 3.18.0 and reload app");
    // Index 2 is the place right after the status line and the first separator.
    EXPECT_EQ(t.texts(t.view->menu())[2], "Install update 3.18.0 and reload app");
    tray_update_hooks().staged_version = nullptr;
    t.view->rebuild_menu();
    EXPECT_EQ(t.view->action(MENU_INSTALL), nullptr);
}
