/*
 * Runs the folders dialog against a real development server and real directories, from opening it
 * to the configuration and files left behind. Computer stands for one linked machine with its own
 * root, and open_and_wait pumps the event loop until the dialog or the "no folders" text arrives.
 * The tests cover a full Apply followed by sync passes, the tick rules with Cancel, an empty
 * account, and a server that has gone away.
 */
#include "app/gui/folders_dialog.h"

#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "engine/api.h"
#include "engine/online_only.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A linked sync root on its own device of the test account.
struct Computer {
    // Must stay declared before root, whose initialiser reads it; members are initialised in
    // declaration order.
    TestDir dir;
    fs::path root = dir.path() / "Lumenvale";

    Computer(const DevServer& server, const std::string& machine, json extra = json::object()) {
        fs::create_directories(root);
        Store store(root.string());
        store.ensure_dir();
        json conf = {{"server", server.url()},
                     {"token", server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, machine)}};
        // Merged last, so a test's extra keys are added to the server and token, or replace them.
        conf.update(extra);
        store.save_conf(conf);
    }
    void write(const std::string& rel, const std::string& content) const { dir.write("Lumenvale/" + rel, content); }
    bool has(const std::string& rel) const { return fs::exists(root / rel); }
    void sync() const {
        SyncOptions o;
        o.quiet = true;
        do_sync(Store(root.string()), o);
    }
    json conf() const { return Store(root.string()).load_conf(); }
};

// Opens the dialog the way the "Folders" button does and waits for it.
FoldersDialog* open_and_wait(QWidget& parent, const Computer& c, FoldersDialogOptions options,
                             std::function<Manifest()> fetch = {}, std::string* informed = nullptr) {
    FoldersDialog* opened = nullptr;
    bool told = false;
    open_folders_dialog(
        &parent, c.root.string(), std::move(options), std::move(fetch),
        [&](const std::string& text) {
            told = true;
            if (informed) *informed = text;
        },
        [&](FoldersDialog* d) { opened = d; });
    // Either callback ends the wait. When the listing fails neither comes, and the caller gets
    // null once the wait gives up.
    process_until([&] { return opened != nullptr || told; }, 20000);
    return opened;
}

}  // namespace

TEST(FoldersDialog, UntickedFolderBecomesOnlineOnlyInARealPass) {
    gui_test_app();
    DevServer server;
    Computer other(server, "other-machine");
    other.write("Docs/a.txt", "alpha");
    other.write("Docs/Archive/b.txt", "bravo");
    other.write("Photos/c.jpg", "charlie");
    other.sync();

    // This entry names a file, so no row of the tree stands for it. It is here to prove that Apply
    // carries it over.
    Computer here(server, "this-machine", {{"online_only", {"Photos/big-video.mp4"}}});
    here.sync();
    ASSERT_TRUE(here.has("Docs/a.txt"));
    ASSERT_TRUE(here.has("Docs/Archive/b.txt"));
    // The hidden folder must not appear among the paths below, while "Local only" must, although
    // the server has never heard of it.
    here.write(".hidden/inside/x.txt", "x");
    here.write("Local only/y.txt", "y");
    // A folder the server has and this computer has not seen yet.
    other.write("Server only/z.txt", "zulu");
    other.sync();

    QWidget parent;
    std::vector<std::string> lines;
    FoldersDialogOptions options;
    // The sync runs inside the callback, so the whole pass is finished when the click on Apply
    // returns and the files can be checked straight away.
    options.after_apply = [&](const std::string& line) {
        lines.push_back(line);
        here.sync();
    };
    FoldersDialog* d = open_and_wait(parent, here, options);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle().toStdString(), "Folders on this PC");
    EXPECT_EQ(d->tree().paths(),
              (std::vector<std::string>{"Docs", "Docs/Archive", "Local only", "Photos", "Server only"}));
    // Five paths give four top rows, because Docs/Archive belongs under Docs.
    ASSERT_EQ(d->tree_widget()->topLevelItemCount(), 4);
    EXPECT_EQ(d->tree_widget()->topLevelItem(0)->text(0).toStdString(), "📁  Docs");
    // Children are rows only once asked for.
    EXPECT_EQ(d->tree_widget()->topLevelItem(0)->childCount(), 0);

    d->click("Docs");
    // Asking for this row creates it after the click on Docs, so it shows that new rows take their
    // state from the tree.
    QTreeWidgetItem* archive = d->row("Docs/Archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->checkState(0), Qt::Unchecked);
    EXPECT_EQ(d->row("Docs")->checkState(0), Qt::Unchecked);
    d->apply_button()->click();

    ASSERT_EQ(lines, std::vector<std::string>{"Folders kept on this PC updated · online-only: Docs"});
    EXPECT_EQ(here.conf()["online_only"], json({"Docs", "Photos/big-video.mp4"}));
    // The pass removed the identical local copies, kept the rest.
    EXPECT_FALSE(here.has("Docs/a.txt"));
    EXPECT_FALSE(here.has("Docs/Archive/b.txt"));
    EXPECT_TRUE(here.has("Photos/c.jpg"));
    // This file was not here before the dialog opened; the pass started by Apply downloaded it, as
    // its folder stayed ticked.
    EXPECT_TRUE(here.has("Server only/z.txt"));
    EXPECT_TRUE(here.has("Local only/y.txt"));

    // Nothing under the folder is downloaded later; the server keeps it all.
    other.write("Docs/new.txt", "new");
    other.sync();
    here.sync();
    EXPECT_FALSE(here.has("Docs/new.txt"));
    const Manifest m = Api(other.conf()).manifest_records();
    int docs_live = 0;
    for (const auto& e : m.files) docs_live += (e.live() && e.path.rfind("Docs/", 0) == 0) ? 1 : 0;
    // The three are a.txt, Archive/b.txt and new.txt. Had the pass treated the removed local
    // copies as deletions by the user, only new.txt would still be live.
    EXPECT_EQ(docs_live, 3);

    // Opened again: the stored folder and everything below it show unticked.
    FoldersDialog* again = open_and_wait(parent, here, {});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->row("Docs")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(again->row("Docs/Archive")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(again->row("Photos")->checkState(0), Qt::Checked);
    again->close();
}

TEST(FoldersDialog, PartialStatesAndCancel) {
    gui_test_app();
    DevServer server;
    Computer here(server, "this-machine");
    here.write("Docs/Archive/2020/a.txt", "a");
    here.write("Docs/Work/b.txt", "b");
    QWidget parent;
    int applied = 0;
    FoldersDialogOptions options;
    options.after_apply = [&](const std::string&) { ++applied; };
    FoldersDialog* d = open_and_wait(parent, here, options);
    ASSERT_NE(d, nullptr);

    struct Step {
        const char* click;
        std::vector<std::pair<const char*, Qt::CheckState>> shows;
    } steps[] = {
        {"Docs/Archive/2020",
         {{"Docs", Qt::PartiallyChecked}, {"Docs/Archive", Qt::PartiallyChecked}, {"Docs/Work", Qt::Checked}}},
        {"Docs", {{"Docs", Qt::Unchecked}, {"Docs/Archive", Qt::Unchecked}, {"Docs/Archive/2020", Qt::Unchecked}}},
        {"Docs/Archive", {{"Docs", Qt::Unchecked}, {"Docs/Archive", Qt::Checked}, {"Docs/Work", Qt::Unchecked}}},
    };
    // The steps build on each other in one dialog. Unticking 2020 makes both ancestors partial,
    // clicking the partial Docs unticks everything below it, and ticking Archive again leaves Docs
    // itself and Work unticked.
    for (const auto& s : steps) {
        d->click(s.click);
        for (const auto& [path, state] : s.shows) {
            QTreeWidgetItem* r = d->row(path);
            ASSERT_NE(r, nullptr) << s.click << " / " << path;
            EXPECT_EQ(r->checkState(0), state) << "after " << s.click << ": " << path;
        }
    }
    d->cancel_button()->click();
    // The three clicks changed only the dialog's tree: no callback ran, and the configuration
    // never gained the key.
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(here.conf().contains("online_only"));
}

TEST(FoldersDialog, NoFoldersAnywhere) {
    gui_test_app();
    DevServer server;
    Computer here(server, "empty-machine");
    QWidget parent;
    std::string informed;
    // The empty fetch function selects the default engine client, so the empty answer comes from
    // the real server.
    FoldersDialog* d = open_and_wait(parent, here, {}, {}, &informed);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(informed, "No folders yet — add files first.");
}

TEST(FoldersDialog, UnreachableServerKeepsServerOnlyEntries) {
    gui_test_app();
    DevServer server;
    Computer here(server, "this-machine", {{"online_only", {"Server only", "Docs/big-video.mp4"}}});
    here.write("Docs/a.txt", "a");
    here.write("Photos/b.txt", "b");
    // Comes after the Computer is built, because linking the device needs a running server. From
    // here the listing has only the disk to go by.
    server.kill();
    QWidget parent;
    FoldersDialog* d = open_and_wait(parent, here, {});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tree().paths(), (std::vector<std::string>{"Docs", "Photos"}));
    d->click("Photos");
    ASSERT_TRUE(d->apply());
    // "Server only" had no row to keep it ticked or unticked, yet it must stay: a server that
    // cannot be reached must not cost the user an earlier choice.
    EXPECT_EQ(here.conf()["online_only"], json({"Docs/big-video.mp4", "Photos", "Server only"}));
}
