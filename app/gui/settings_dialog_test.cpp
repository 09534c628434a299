#include "app/gui/settings_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <fstream>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/main_view.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;

namespace {

// Stands in for the view's sync activity: scheduling and sync requests are only recorded, and
// nothing is transferred. syncing() stays false, so the view never sees a run in progress.
class CountingSide : public ActivitySide {
public:
    // Kept outside the side because the view takes ownership of the side itself. The tests read
    // the counts from here without reaching into the view.
    struct Calls {
        std::vector<bool> schedule_next;
        int sync_now = 0;
    };
    // The feed widget is given a Qt parent, which deletes it, so this class holds a plain pointer
    // and has no destructor. The Calls object is held by reference and must outlive the side.
    CountingSide(Calls& calls, QWidget* parent) : calls_(calls), feed_(new QWidget(parent)) {}
    QWidget* feed() override { return feed_; }
    void start() override {}
    void schedule_next(bool initial) override { calls_.schedule_next.push_back(initial); }
    void sync_now() override { ++calls_.sync_now; }
    bool syncing() const override { return false; }
    void on_progress(const json&) override {}
    void on_result(const json&) override {}
    void render_log() override {}
    void append_log(const std::string&) override {}

private:
    Calls& calls_;
    QWidget* feed_;
};

// A main view on a temporary home: its configuration file, its root with
// a backup marker, and settings hooks that record what they are asked.
struct Fixture {
    // Declared first because conf_path and root are initialised from it, and members are
    // initialised in declaration order.
    TestDir home;
    std::filesystem::path conf_path = home.path() / ".lumvale-app.json";
    std::filesystem::path root = home.path() / "Lumenvale";
    CountingSide::Calls calls;
    // Declared after calls, so it is destroyed before them and the side never holds a dangling
    // reference.
    std::unique_ptr<Main> view;
    std::vector<std::pair<std::string, bool>> notices;
    std::vector<bool> autostart_asked;
    int checks = 0;
    std::vector<std::string> installs;
    int sign_outs = 0;
    std::optional<std::string> staged;

    explicit Fixture(json conf) {
        // Comes first because Qt needs an application object before any widget is built, and the
        // view is a widget.
        gui_test_app();
        conf["root"] = root.string();
        // The same configuration goes to disk and, below, into the view's options. The dialog
        // reloads the file at every change, so the two must start out equal.
        save_app_conf(conf, conf_path);
        // The marker that switching a folder backup on is expected to remove.
        home.write("Lumenvale/Backups/.last-backup", "1");
        MainOptions o;
        o.make_side = [this](SyncActivityHost&, const Store&, QWidget* parent) {
            return std::make_unique<CountingSide>(calls, parent);
        };
        o.conf = conf;
        o.conf_path = conf_path;
        o.start_timers = false;
        // Ping and manifest throw and the probe answers false, so the view behaves as offline and
        // no test depends on a server.
        o.ping = [](double) -> json { throw std::runtime_error("offline"); };
        o.manifest = []() -> json { throw std::runtime_error("offline"); };
        o.probe = [](double) { return false; };
        view = std::make_unique<Main>(nullptr, std::nullopt, std::move(o));
    }

    SettingsHooks hooks() {
        SettingsHooks h;
        h.conf_path = conf_path;
        h.autostart_enabled = [] { return false; };
        h.toggle_autostart = [this](bool on) {
            autostart_asked.push_back(on);
            login_item::ToggleOutcome out;
            // Reported whatever was asked for, so a request to switch on comes back as still off,
            // with a notice to show.
            out.switch_on = false;  // as on a system where nothing can be installed
            out.notices.push_back({false, "Add this to your crontab:"});
            return out;
        };
        h.detect_folders = [this] {
            std::vector<known_folders::DetectedFolder> found;
            for (const auto& k : known_folders::KNOWN) {
                known_folders::DetectedFolder f;
                f.key = k.key;
                f.label = k.label;
                f.path = home.path() / std::string(k.key);
                // Documents is the one folder reported as missing, which gives the tests a
                // disabled switch beside enabled ones.
                f.exists = k.key != "Documents";
                found.push_back(f);
            }
            return found;
        };
        h.staged_update_version = [this] { return staged; };
        h.check_updates_now = [this] { ++checks; };
        h.install_update_now = [this](const std::string& v) { installs.push_back(v); };
        h.open_help = [] {};
        h.sign_out = [this] { ++sign_outs; };
        h.notify = [this](const std::string& text, bool error) { notices.emplace_back(text, error); };
        // Shortens the default 500 ms wait so that the sync after a backup switch comes almost at
        // once.
        h.backup_sync_delay_ms = 1;
        return h;
    }

    // Reads the disk afresh on each call, so an assertion sees what was really saved and not the
    // view's copy.
    json file() const { return load_app_conf(conf_path); }
    std::string autosync() const { return view->findChild<QLabel*>("autosync_line")->text().toStdString(); }
};

}  // namespace

// The opened hook counts constructions: two calls in a row build one dialog, and a call after
// close() builds a second. No events are processed in between, so a closed dialog must stop being
// found immediately.
TEST(SettingsDialog, OpeningTwiceShowsTheSameWindow) {
    Fixture f(json::object());
    std::vector<SettingsDialog*> built;
    SettingsHooks h = f.hooks();
    h.opened = [&](SettingsDialog& d) { built.push_back(&d); };
    SettingsDialog* first = open_settings(*f.view, h);
    SettingsDialog* second = open_settings(*f.view, h);
    EXPECT_EQ(first, second);
    EXPECT_EQ(built, std::vector<SettingsDialog*>{first});
    EXPECT_EQ(first->windowTitle().toStdString(), "Lumenvale Settings");
    EXPECT_EQ(first->size(), QSize(520, 520));
    first->close();
    SettingsDialog* third = open_settings(*f.view, h);
    EXPECT_NE(third, first);
    EXPECT_EQ(built.size(), 2u);
}

// The caps are stored in units of 1024 bytes per second but shown in megabits: 610 × 1024 × 8 is
// 4,997,120 bits, shown as 5 Mbps, and 100 gives 819,200 bits, shown as 0.8 Mbps although the menu
// has no such preset. bw_limit_kbps applies to both directions when their own keys are absent. An
// interval without a button, such as 120, falls back to 5 min, in the dialog and in the view's
// line alike.
TEST(SettingsDialog, ControlsShowTheStoredValues) {
    struct Case {
        const char* name;
        json conf;
        const char* interval;
        const char* up;
        const char* down;
        const char* workers;
        bool auto_update;
        const char* autosync;
    } cases[] = {
        {"defaults", json::object(), "5 min", "Unlimited", "Unlimited", "Auto", true,
         "Syncing automatically · every 5 min"},
        {"older cap on both menus", {{"bw_limit_kbps", 610}}, "5 min", "5 Mbps", "5 Mbps", "Auto", true,
         "Syncing automatically · every 5 min"},
        {"interval 120 by hand", {{"interval", 120}}, "5 min", "Unlimited", "Unlimited", "Auto", true,
         "Syncing automatically · every 5 min"},
        {"cap off the table", {{"bw_up_limit_kbps", 100}, {"sync_workers", 12}, {"auto_update", false}}, "5 min",
         "0.8 Mbps", "Unlimited", "12", false, "Syncing automatically · every 5 min"},
        {"manual", {{"interval", 0}}, "Manual", "Unlimited", "Unlimited", "Auto", true,
         "Automatic sync is off (manual only)"},
    };
    for (const auto& c : cases) {
        Fixture f(c.conf);
        SettingsDialog* d = open_settings(*f.view, f.hooks());
        QAbstractButton* chosen = d->interval_button(c.interval);
        // Stops the test here, since the next line dereferences the button.
        ASSERT_NE(chosen, nullptr) << c.name;
        EXPECT_TRUE(chosen->isChecked()) << c.name;
        EXPECT_EQ(d->bw_menu(BwDirection::up)->currentText().toStdString(), c.up) << c.name;
        EXPECT_EQ(d->bw_menu(BwDirection::down)->currentText().toStdString(), c.down) << c.name;
        EXPECT_EQ(d->workers_menu()->currentText().toStdString(), c.workers) << c.name;
        EXPECT_EQ(d->autoupdate_switch()->isChecked(), c.auto_update) << c.name;
        EXPECT_EQ(f.autosync(), c.autosync) << c.name;
        // No account is configured in these cases, so a dash takes the place of the name.
        EXPECT_EQ(d->findChild<QLabel*>("account_line")->text().toStdString(), "Signed in as —") << c.name;
        EXPECT_EQ(d->findChild<QLabel*>("root_line")->text().toStdString(), f.root.string()) << c.name;
    }
}

// Each case performs one action and names the one key it must change. 20 Mbps is 20,000,000 / 8 /
// 1024 = 2441.4, stored as 2441. Unlimited is stored as an explicit 0. A backup folder switched on
// is appended after those already listed, and one switched off leaves the others in place.
TEST(SettingsDialog, ChoicesAreStoredAtOnce) {
    struct Case {
        const char* name;
        json conf;
        std::function<void(SettingsDialog&)> act;
        const char* key;
        json stored;
    } cases[] = {
        {"interval 1 min", {{"interval", 900}},
         [](SettingsDialog& d) { d.interval_button("1 min")->click(); }, "interval", 60},
        {"interval manual", json::object(), [](SettingsDialog& d) { d.interval_button("Manual")->click(); },
         "interval", 0},
        {"upload unlimited", {{"bw_limit_kbps", 610}},
         [](SettingsDialog& d) {
             // setCurrentText only changes the selection. QComboBox emits textActivated for user
             // choices alone, so the signal is emitted by hand to reach the dialog's handler.
             auto* m = d.bw_menu(BwDirection::up);
             m->setCurrentText("Unlimited");
             Q_EMIT m->textActivated("Unlimited");
         },
         "bw_up_limit_kbps", 0},
        {"download 20 Mbps", json::object(),
         [](SettingsDialog& d) {
             auto* m = d.bw_menu(BwDirection::down);
             m->setCurrentText("20 Mbps");
             Q_EMIT m->textActivated("20 Mbps");
         },
         "bw_down_limit_kbps", 2441},
        {"workers 16", json::object(),
         [](SettingsDialog& d) { Q_EMIT d.workers_menu()->textActivated("16"); }, "sync_workers", 16},
        {"updates off", json::object(), [](SettingsDialog& d) { d.autoupdate_switch()->click(); }, "auto_update",
         false},
        {"Desktop backup on", {{"backup_folders", {"Pictures"}}},
         [](SettingsDialog& d) { d.backup_switch("Desktop")->click(); }, "backup_folders",
         json::array({"Pictures", "Desktop"})},
        {"Pictures backup off", {{"backup_folders", {"Pictures", "Desktop"}}},
         [](SettingsDialog& d) { d.backup_switch("Pictures")->click(); }, "backup_folders", json::array({"Desktop"})},
    };
    for (const auto& c : cases) {
        Fixture f(c.conf);
        // Another process's key, written while the dialog is open, survives.
        SettingsDialog* d = open_settings(*f.view, f.hooks());
        // Written after the dialog has opened, so a dialog that saved a configuration read at
        // opening time would lose this key and fail the case.
        json other = f.file();
        other["machine_name"] = "written elsewhere";
        save_app_conf(other, f.conf_path);
        c.act(*d);
        const json file = f.file();
        // A missing key reads as JSON null, which differs from each expected value, so the case
        // fails with its name instead of throwing.
        EXPECT_EQ(file.value(c.key, json()), c.stored) << c.name;
        EXPECT_EQ(file.value("machine_name", ""), "written elsewhere") << c.name;
        EXPECT_EQ(f.view->conf().value(c.key, json()), c.stored) << c.name;
    }
}

// Going from 900 to 60 seconds must re-arm the schedule exactly once, with initial false, and
// rewrite the view's line while the dialog is still open.
TEST(SettingsDialog, IntervalChangeReArmsTheScheduleAndTheLine) {
    Fixture f(json{{"interval", 900}});
    SettingsDialog* d = open_settings(*f.view, f.hooks());
    d->interval_button("1 min")->click();
    EXPECT_EQ(f.calls.schedule_next, std::vector<bool>{false});
    EXPECT_EQ(f.autosync(), "Syncing automatically · every 1 min");
}

// The older key caps both directions at 610. Choosing Unlimited for upload writes 0 under the
// upload key, which overrides the older cap there, while download still falls back to 610 and
// shows 5 Mbps.
TEST(SettingsDialog, UploadUnlimitedLeavesTheDownloadCap) {
    Fixture f(json{{"bw_limit_kbps", 610}});
    SettingsDialog* d = open_settings(*f.view, f.hooks());
    d->bw_menu(BwDirection::up)->setCurrentText("Unlimited");
    Q_EMIT d->bw_menu(BwDirection::up)->textActivated("Unlimited");
    // Reopening makes the menus load from the configuration again, so the checks don't merely read
    // back what the old widgets held.
    d->close();
    SettingsDialog* again = open_settings(*f.view, f.hooks());
    EXPECT_EQ(again->bw_menu(BwDirection::up)->currentText().toStdString(), "Unlimited");
    EXPECT_EQ(again->bw_menu(BwDirection::down)->currentText().toStdString(), "5 Mbps");
    // The download key must stay absent: changing one direction does not write the other.
    EXPECT_FALSE(f.file().contains("bw_down_limit_kbps"));
}

TEST(SettingsDialog, BackupSwitchesFollowTheFolders) {
    Fixture f(json::object());
    SettingsDialog* d = open_settings(*f.view, f.hooks());
    QCheckBox* docs = d->backup_switch("Documents");
    ASSERT_NE(docs, nullptr);
    EXPECT_FALSE(docs->isEnabled());
    EXPECT_EQ(docs->text().toStdString(), "Documents  (not found on this computer)");
    EXPECT_TRUE(d->backup_switch("Desktop")->isEnabled());
    EXPECT_EQ(d->backup_switch("Desktop")->text().toStdString(), "Desktop");

    // Turned on: the marker goes and a sync follows shortly.
    ASSERT_TRUE(std::filesystem::exists(f.root / "Backups/.last-backup"));
    d->backup_switch("Desktop")->click();
    EXPECT_FALSE(std::filesystem::exists(f.root / "Backups/.last-backup"));
    // The sync comes from a delayed call, so events have to be processed until it lands, for at
    // most 5 seconds.
    EXPECT_TRUE(process_until([&] { return f.calls.sync_now == 1; }, 5000));
    // Turned off: no sync.
    d->backup_switch("Desktop")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.calls.sync_now, 1);
    // Switching off the last folder leaves an empty list in the file, not a missing key.
    EXPECT_EQ(f.file()["backup_folders"], json::array());
}

// The click turns the checkbox on, the hook answers that it is still off, and the dialog puts the
// checkbox back. The single recorded request shows that putting it back does not ask the hook
// again.
TEST(SettingsDialog, StartAtLoginShowsWhatTheSystemHas) {
    Fixture f(json::object());
    SettingsDialog* d = open_settings(*f.view, f.hooks());
    EXPECT_FALSE(d->autostart_switch()->isChecked());
    d->autostart_switch()->click();
    EXPECT_EQ(f.autostart_asked, std::vector<bool>{true});
    EXPECT_FALSE(d->autostart_switch()->isChecked());
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].first, "Add this to your crontab:");
}

// One button has two roles, chosen by whether a newer build is staged. Each case checks both
// hooks, so a click that reached the wrong one, or both, would fail.
TEST(SettingsDialog, UpdateCard) {
    struct Case {
        const char* name;
        std::optional<std::string> staged;
        const char* button;
        const char* status;
        int checks;
        std::vector<std::string> installs;
    } cases[] = {
        {"nothing staged", std::nullopt, "Check for updates now", "", 1, {}},
        {"newer build staged", std::string("9.1.0"), "Install v9.1.0 and reload", "Update ready: v9.1.0.", 0,
         {"9.1.0"}},
    };
    for (const auto& c : cases) {
        Fixture f(json::object());
        // Set before opening, because the dialog asks for the staged version as it opens.
        f.staged = c.staged;
        SettingsDialog* d = open_settings(*f.view, f.hooks());
        EXPECT_EQ(d->check_updates_button()->text().toStdString(), c.button) << c.name;
        EXPECT_EQ(d->update_status()->text().toStdString(), c.status) << c.name;
        d->check_updates_button()->click();
        EXPECT_EQ(f.checks, c.checks) << c.name;
        EXPECT_EQ(f.installs, c.installs) << c.name;
    }
}

TEST(SettingsDialog, SignOutClosesTheWindowFirst) {
    Fixture f(json::object());
    SettingsDialog* d = open_settings(*f.view, f.hooks());
    // Starts as true so that the test also fails if the hook never runs.
    bool visible_when_called = true;
    SettingsHooks h = f.hooks();
    // With the first dialog still open, open_settings would bring it back with its old hooks and
    // the replaced sign_out would never be used.
    d->close();
    h.sign_out = [&] {
        ++f.sign_outs;
        // Looks the dialog up by object name under the view, so it tests whether the view still
        // has it and not whether it is on screen.
        visible_when_called = f.view->findChild<SettingsDialog*>("settings_dialog") != nullptr;
    };
    d = open_settings(*f.view, h);
    d->sign_out_button()->click();
    EXPECT_EQ(f.sign_outs, 1);
    EXPECT_FALSE(visible_when_called);
}
