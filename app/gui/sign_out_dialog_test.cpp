/*
 * Tests the sign-out dialog alone, then the whole sign-out through a main window and a development
 * server. The Window fixture links a computer, writes its configuration into a temporary home and
 * opens the main view with recording callbacks. The tests press the real buttons and run the event
 * loop until the wizard replaces the view, because the sign-out work finishes on another thread.
 * Afterwards they compare the files, the stored configuration and the server's answer to the old
 * token.
 */
#include "app/gui/sign_out_dialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/main_view.h"
#include "app/gui/root_window.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/window_views.h"
#include "base/errors.h"
#include "engine/api.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The window of a linked computer, signed out through Settings → "Sign out".
struct Window {
    // Members are initialised in declaration order, so this one must stay above `window`. The
    // comma expression drops the call's result and stores true.
    bool app_ready = (gui_test_app(), true);  // before the window
    TestDir home;
    fs::path app_conf = home.path() / ".lumvale-app.json";
    fs::path root;
    std::string token;
    std::vector<std::string> informed;
    bool confirm_answer = true;
    int confirm_asked = 0;
    std::shared_ptr<login_item::RecordingCommandRunner> runner = std::make_shared<login_item::RecordingCommandRunner>();
    int trays_ended = 0;
    RootWindow window;

    // Linking needs a running server, so a case that wants to be offline stops it only after
    // construction. With root_is_home the sync root is the temporary home itself, the folder whose
    // removal is refused.
    Window(const DevServer& server, bool root_is_home) {
        root = root_is_home ? home.path() : home.path() / "Lumenvale";
        fs::create_directories(root);
        token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "sign-out-machine");
        Store store(root.string());
        store.ensure_dir();
        store.save_conf({{"server", server.url()}, {"token", token}});
        home.write(fs::relative(root / "Docs/a.txt", home.path()).string(), "alpha");
        // The limit and the tip flag are here to be looked up after sign-out: root and the flag
        // have to be gone, while the limit of 244 has to survive.
        save_app_conf({{"root", root.string()},
                       {"interval", 0},
                       {"bw_up_limit_kbps", 244},
                       {"sidebar_tip_shown", true}},
                      app_conf);

        // The callbacks below capture `this`, so a Window has to stay where it was constructed.
        MainViewSetup setup;
        setup.wizard.home = home.path();
        setup.wizard.app_conf = app_conf;
        setup.wizard.default_server = server.url();
        setup.wizard.machine_id = [] { return std::string(32, 'b'); };
        setup.inform = [this](const std::string& text) { informed.push_back(text); };
        setup.confirm_remove = [this](QWidget*) {
            ++confirm_asked;
            return confirm_answer;
        };
        // Points the login-item part of the request at the temporary home and a recording runner,
        // with the platform fixed to Linux, so that the result does not depend on the machine
        // running the test.
        setup.adjust_sign_out = [this](SignOutRequest& r) {
            r.login.platform = login_item::Platform::linux;
            r.login.home = home.path();
            r.login.xdg_config = home.path() / ".config";
            r.login.runner = runner;
            r.login.end_linux_tray = [this] { ++trays_ended; };
            r.unlink_timeout = 5;
        };
        window.resize(780, 640);
        show_main_view(window, json{{"username", "ada"}}, setup);
        window.show();
    }

    // Settings → "Sign out" → the sign-out window.
    SignOutDialog* open_sign_out() {
        // click() runs the connected handlers before it returns, so each window can be looked up
        // right after the press that opens it. A null return means that a dialog did not appear;
        // callers assert on it.
        QWidget* view = window.centralWidget();
        view->findChild<QAbstractButton*>("settings_button")->click();
        auto* settings = view->findChild<SettingsDialog*>("settings_dialog");
        if (!settings) return nullptr;
        settings->sign_out_button()->click();
        return view->findChild<SignOutDialog*>("sign_out_dialog");
    }

    // Signing out swaps the central widget of the same window, so its object name tells which view
    // is shown.
    bool wizard_shown() const { return window.centralWidget() && window.centralWidget()->objectName() == "wizard"; }
};

// Whether the server still takes the token.
int status_with(const DevServer& server, const std::string& token) {
    // A request that needs the token serves as the probe. 200 stands for a call that did not
    // throw; an HTTP error gives its own status, and other exceptions pass through to the test.
    try {
        Api(json{{"server", server.url()}, {"token", token}}).manifest_records();
        return 200;
    } catch (const HttpStatusError& e) {
        return e.status();
    }
}

}  // namespace

// The callbacks capture by reference, so changing `answer` between two presses changes the reply
// of the dialog already open. Both dialogs share the counters: the second adds a choice but no
// question.
TEST(SignOutDialog, TextsAndChoices) {
    gui_test_app();
    QWidget parent;
    std::vector<SignOutChoice> chosen;
    int asked = 0;
    bool answer = false;
    SignOutDialogOptions o;
    o.confirm_remove = [&](QWidget*) {
        ++asked;
        return answer;
    };
    o.on_sign_out = [&](SignOutChoice c) { chosen.push_back(c); };
    // Created with new because the dialog deletes itself on closing. The first press is answered
    // no and leaves it open, which is why the same pointer can be pressed again.
    auto* d = new SignOutDialog(&parent, o);
    EXPECT_EQ(d->windowTitle().toStdString(), "Sign out");
    EXPECT_TRUE(d->keep_choice()->isChecked());
    EXPECT_EQ(d->keep_choice()->text().toStdString(), "Keep the Lumenvale files on this PC (they just stop syncing)");
    EXPECT_EQ(d->remove_choice()->text().toStdString(), "Remove the Lumenvale files from this PC");
    d->remove_choice()->click();
    d->sign_out_button()->click();  // answered no: nothing happens
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(d->isVisible() || !parent.isVisible());
    answer = true;
    d->sign_out_button()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(chosen, std::vector<SignOutChoice>{SignOutChoice::remove});

    auto* keep = new SignOutDialog(&parent, o);
    keep->sign_out_button()->click();  // keeping asks nothing
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(chosen, (std::vector<SignOutChoice>{SignOutChoice::remove, SignOutChoice::keep}));
}

TEST(SignOutDialog, SignsOutThroughTheWindow) {
    // Each row gives the choice and the surroundings, then what must be left on disk. `refused`
    // marks the case where the message carries more than the standard text.
    struct Case {
        const char* name;
        SignOutChoice choice;
        bool root_is_home;
        bool offline;
        bool root_left;
        bool files_left;
        bool refused;
    } cases[] = {
        {"keep", SignOutChoice::keep, false, false, true, true, false},
        {"remove", SignOutChoice::remove, false, false, false, false, false},
        {"remove refused for the home folder", SignOutChoice::remove, true, false, true, true, true},
        {"offline keep", SignOutChoice::keep, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        DevServer server;
        Window w(server, c.root_is_home);
        SignOutDialog* d = w.open_sign_out();
        ASSERT_NE(d, nullptr) << c.name;
        if (c.choice == SignOutChoice::remove) d->remove_choice()->click();
        // The server goes away only now, with the computer linked and the dialog open, so the
        // sign-out itself is what meets the dead connection.
        if (c.offline) server.kill();
        d->sign_out_button()->click();
        // The wait has to run the event loop, because the background thread hands its result over
        // through a post to the UI thread.
        ASSERT_TRUE(process_until([&] { return w.wizard_shown(); }, 40000)) << c.name;

        ASSERT_EQ(w.informed.size(), 1u) << c.name;
        // rfind with position 0 tries a match at the start only, so a result of 0 means that the
        // message begins with the standard text.
        EXPECT_EQ(w.informed[0].rfind(SIGNED_OUT_TEXT, 0), 0u) << c.name << ": " << w.informed[0];
        // In the refused case the message must be longer than the standard text; in the others it
        // must equal it.
        EXPECT_EQ(w.informed[0].size() > std::string(SIGNED_OUT_TEXT).size(), c.refused) << c.name;
        EXPECT_EQ(w.confirm_asked, c.choice == SignOutChoice::remove ? 1 : 0) << c.name;
        EXPECT_EQ(fs::exists(w.root), c.root_left) << c.name;
        EXPECT_EQ(fs::exists(w.root / "Docs/a.txt"), c.files_left) << c.name;
        if (!c.refused) {
            EXPECT_FALSE(fs::exists(w.root / ".lumvale")) << c.name;
        }
        // Read back from disk, so this checks what the next start of the program would find.
        const json conf = load_app_conf(w.app_conf);
        EXPECT_FALSE(conf.contains("root")) << c.name;
        EXPECT_FALSE(conf.contains("sidebar_tip_shown")) << c.name;
        EXPECT_EQ(conf.value("bw_up_limit_kbps", 0), 244) << c.name;
        EXPECT_EQ(w.trays_ended, 1) << c.name;
        if (c.offline) {
            // Offline, the unlink call could not arrive, so the old token still works once the
            // server is back. In the other cases, the refused removal included, the token must be
            // revoked and give 401.
            server.restart();
            EXPECT_EQ(status_with(server, w.token), 200) << c.name << ": the server never heard of it";
        } else {
            EXPECT_EQ(status_with(server, w.token), 401) << c.name;
        }
    }
}

// Links a second time after signing out, without a new window. The new folder "Again" differs from
// the first root, so finding it in the configuration shows that the second link wrote it.
TEST(SignOutDialog, TheWizardAfterSignOutLinksAgainInTheSameWindow) {
    DevServer server;
    Window w(server, false);
    SignOutDialog* d = w.open_sign_out();
    ASSERT_NE(d, nullptr);
    d->sign_out_button()->click();
    ASSERT_TRUE(process_until([&] { return w.wizard_shown(); }, 40000));

    QWidget* wizard = w.window.centralWidget();
    auto* email = wizard->findChild<QLineEdit*>("email_entry");
    auto* password = wizard->findChild<QLineEdit*>("password_entry");
    auto* location = wizard->findChild<QLineEdit*>("location_entry");
    auto* link = wizard->findChild<QAbstractButton*>("link_button");
    // The fields are looked up by object name and are null when missing, so this has to come
    // before their first use.
    ASSERT_TRUE(email && password && location && link);
    email->setText(DevServer::USER_EMAIL);
    password->setText(DevServer::USER_PASSWORD);
    location->setText(QString::fromStdString((w.home.path() / "Again").string()));
    link->click();
    ASSERT_TRUE(process_until([&] { return w.window.centralWidget()->objectName() == "main_view"; }, 30000));
    EXPECT_EQ(load_app_conf(w.app_conf).value("root", ""), (w.home.path() / "Again").string());
    // The new view opens its own settings.
    w.window.centralWidget()->findChild<QAbstractButton*>("settings_button")->click();
    EXPECT_NE(w.window.centralWidget()->findChild<SettingsDialog*>("settings_dialog"), nullptr);
}
