// The whole window against a real reference server: a first start links the
// computer with a password and a one-time code, the schedule and "Sync now"
// sync a real folder, and a pass that the console client runs meanwhile is
// shown as another process's sync and not run twice.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/root_window.h"
#include "app/gui/window_views.h"
#include "app/screens/widget_texts.h"
#include "engine/journal.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
using gui_test::process_until;

namespace {

std::string label_text(const QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(name);
    return label ? label->text().toStdString() : "";
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another computer of the same account.
struct OtherComputer {
    TestDir dir;
    fs::path root = dir.path() / "Lumenvale";
    explicit OtherComputer(const DevServer& server) {
        fs::create_directories(root);
        Store(root.string()).ensure_dir();
        Store(root.string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
    }
    void sync() const {
        SyncOptions o;
        o.quiet = true;
        do_sync(Store(root.string()), o);
    }
};

int count_events_starting(const Store& store, const std::string& prefix) {
    int n = 0;
    for (const auto& e : load_events(store)) {
        if (e.value("message", "").rfind(prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace

TEST(WindowFlow, LinksWithAOneTimeCodeThenSyncsOnScheduleOnDemandAndBesideAnotherProcess) {
    gui_test::gui_test_app();
    TestDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    DevServer server;
    server.admin({"issue-code", "--email", DevServer::USER_EMAIL, "--code", "424242"});
    OtherComputer other(server);
    write_file(other.root / "Plans/roadmap.txt", "first\n");
    write_file(other.root / "Notes/hello.txt", "hello\n");
    other.sync();

    RootWindow window;
    window.resize(780, 640);
    int after_link = 0;
    show_wizard(window, [&] { ++after_link; });
    window.show();
    QWidget* wizard = window.centralWidget();
    auto* server_entry = wizard->findChild<QLineEdit*>("server_entry");
    auto* email = wizard->findChild<QLineEdit*>("email_entry");
    auto* password = wizard->findChild<QLineEdit*>("password_entry");
    auto* otp = wizard->findChild<QLineEdit*>("otp_entry");
    auto* location = wizard->findChild<QLineEdit*>("location_entry");
    auto* link = wizard->findChild<QAbstractButton*>("link_button");
    ASSERT_TRUE(server_entry && email && password && otp && location && link);
    const fs::path root = home.path() / "Synced" / "Lumenvale";
    server_entry->setText(QString::fromStdString(server.url()));
    email->setText(DevServer::USER_EMAIL);
    password->setText(DevServer::USER_PASSWORD);
    location->setText(QString::fromStdString(root.string()));

    // Without the one-time code the server refuses; the wizard stays usable.
    link->click();
    ASSERT_TRUE(process_until([&] { return label_text(*wizard, "status_line").rfind("Could not connect: ", 0) == 0; }));
    EXPECT_TRUE(link->isEnabled());
    EXPECT_EQ(window.centralWidget(), wizard);
    EXPECT_FALSE(load_app_conf().contains("root"));

    otp->setText("424242");
    link->click();
    ASSERT_TRUE(process_until([&] { return window.centralWidget() != wizard; }));
    QWidget& view = *window.centralWidget();
    EXPECT_EQ(after_link, 1);
    EXPECT_EQ(load_app_conf().value("root", ""), root.string());
    EXPECT_EQ(load_app_conf().value("interval", 0), 300);
    EXPECT_EQ(fs::status(root / ".lumvale" / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The schedule's first sync, 2 s after the view appeared.
    ASSERT_TRUE(process_until([&] { return label_text(view, "status_headline") == "Up to date"; }, 30000));
    EXPECT_EQ(read_file(root / "Plans/roadmap.txt"), "first\n");
    EXPECT_EQ(read_file(root / "Notes/hello.txt"), "hello\n");

    // "Sync now" brings a change of the other computer.
    write_file(other.root / "Notes/hello.txt", "hello again\n");
    other.sync();
    auto* sync_now = view.findChild<QAbstractButton*>("sync_now_button");
    ASSERT_TRUE(sync_now);
    sync_now->click();
    ASSERT_TRUE(process_until([&] { return read_file(root / "Notes/hello.txt") == "hello again\n"; }, 30000));
    ASSERT_TRUE(process_until([&] { return label_text(view, "status_headline") == "Up to date"; }, 30000));

    // The console client syncs slowly; "Sync now" meanwhile finds the
    // folder busy, follows that pass and shows its outcome.
    for (int i = 0; i < 6; ++i) write_file(other.root / ("Photos/p" + std::to_string(i) + ".bin"), std::string(96 * 1024, 'a' + i));
    other.sync();
    Store store(root.string());
    const int synced_before = count_events_starting(store, "Synced: ");
    pid_t client = spawn_process({client_binary().string(), "sync", "--quiet", "--root", root.string()},
                                 {{"HOME", home.path().string()}, {"LUMVALE_BW_DOWN_LIMIT_KBPS", "64"}},
                                 home.path() / "client");
    ASSERT_TRUE(process_until([&] { return sync_status(store).state == "syncing"; }, 20000));
    sync_now->click();
    bool saw_other = false;
    ASSERT_TRUE(process_until([&] {
        if (label_text(view, "status_headline") == "Syncing…") saw_other = true;
        return saw_other;
    }, 20000));
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(process_until([&] { return label_text(view, "status_headline") == "Up to date"; }, 30000));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(root / ("Photos/p" + std::to_string(i) + ".bin")));
    // One pass brought the six files: the client's. The window's own pass
    // found the folder busy and did nothing.
    EXPECT_EQ(count_events_starting(store, "Synced: ") - synced_before, 1);
    EXPECT_EQ(count_events_starting(store, "Synced: 6 downloaded"), 1);
}
