/*
 * Drives two dialogs through their real widgets, first on their own and then from the buttons of
 * the main window. The first group builds FreeupDialog directly and checks its lists and the
 * configuration it writes to a temporary root. The second builds FodStatusDialog over a small
 * fixed item list and reads the rows and fod-pins.json after clicks. The last constructs Main with
 * a recording activity side, so that the effects of the hooks can be read back as log lines, sync
 * counts and error texts. Several tests are tables of cases that run through one shared body.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <fstream>

#include "app/gui/activity_side.h"
#include "app/gui/fod_freeup_dialog.h"
#include "app/gui/fod_status_dialog.h"
#include "app/gui/fod_wiring.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/main_view.h"
#include "app/palette.h"
#include "base/errors.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "engine/store.h"
#include "fod/fod_local.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A null list gives an empty vector, which lets a dialog without its second section be compared
// with an empty expectation like the others.
std::vector<std::string> texts(QListWidget* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// The rows must exist, because item() returns null outside the list. Picking two rows relies on
// the lists' extended selection; in single selection the second would replace the first.
void select(QListWidget* list, std::initializer_list<int> rows) {
    for (int r : rows) list->item(r)->setSelected(true);
}

// A linked root with its configuration.
struct Root {
    // Declared before store, whose initialiser reads dir.path(): members are built in declaration
    // order and destroyed in reverse.
    TestDir dir;
    Store store{dir.path().string()};
    explicit Root(json extra = json::object()) {
        store.ensure_dir();
        // update() lets extra win on equal keys, so a case can bring its own server and token. The
        // keep entry is read back after a save to prove that unrelated keys survive. With an
        // online_only list as extra, the saved configuration has four keys.
        json conf = {{"server", "http://127.0.0.1:9"}, {"token", "t"}, {"keep", "me"}};
        conf.update(extra);
        store.save_conf(conf);
    }
};

// A folder entry such as Photos covers the files below it: Photos/x.jpg drops out of the offered
// list although only the folder is named. The folder itself has no slash and does not appear in
// the lower list, so that section is absent. Team/Plans has a slash and does appear, with no local
// file below it.
TEST(FreeupDialog, ShowsWhatTheCasesSay) {
    // Qt needs its application object before the first widget is constructed, hence this call
    // ahead of the dialogs.
    gui_test_app();
    struct Case {
        const char* name;
        std::vector<std::string> online_only;
        std::vector<fod::LocalFile> files;
        std::vector<std::string> want_files;
        std::vector<std::string> want_online;  // empty: no second section
    } cases[] = {
        {"an empty list shows no second section", {}, {{"Docs/a.txt", 2048}, {"Docs/b.txt", 10}},
         {freeup_line(2048, "Docs/a.txt"), freeup_line(10, "Docs/b.txt")}, {}},
        {"a top-level entry is left to the Folders dialog", {"Photos"}, {{"Photos/x.jpg", 5}, {"Docs/a.txt", 1}},
         {freeup_line(1, "Docs/a.txt")}, {}},
        {"entries inside folders are shown", {"Photos", "Docs/big.iso", "Team/Plans"},
         {{"Docs/big.iso", 99}, {"Docs/a.txt", 1}}, {freeup_line(1, "Docs/a.txt")}, {"Docs/big.iso", "Team/Plans"}},
    };
    for (const auto& c : cases) {
        Root root(json{{"online_only", c.online_only}});
        // The root path only tells the dialog where to save. Its lists come from the configuration
        // and the files passed in, so the files need not exist on disk.
        FreeupDialog d(nullptr, root.dir.path().string(), root.store.load_conf(), c.files, {});
        EXPECT_EQ(texts(d.files_list()), c.want_files) << c.name;
        EXPECT_EQ(texts(d.online_list()), c.want_online) << c.name;
        // The lower list and its button come and go together: both pointers are null exactly when
        // no nested entry is expected.
        EXPECT_EQ(d.online_list() == nullptr, c.want_online.empty()) << c.name;
        EXPECT_EQ(d.bring_back_button() == nullptr, c.want_online.empty()) << c.name;
        EXPECT_EQ(d.windowTitle(), "Free up space") << c.name;
    }
    // "2.0 KB" has six characters and is padded with four blanks to ten; the separating blank
    // makes five before the path.
    EXPECT_EQ(freeup_line(2048, "a"), "2.0 KB     a");
}

TEST(FreeupDialog, OnlyTheFiveHundredLargestAreOffered) {
    gui_test_app();
    Root root;
    std::vector<fod::LocalFile> files;
    // The size equals the index, so sizes run from 0 to 699. Sorted largest first and cut at 500,
    // the offer starts at f699 and ends at f200 (699 - 499).
    for (int i = 0; i < 700; ++i) files.push_back({"Docs/f" + std::to_string(i), i});
    FreeupDialog d(nullptr, root.dir.path().string(), root.store.load_conf(), files, {});
    ASSERT_EQ(d.files_list()->count(), 500);
    EXPECT_EQ(d.offered().front(), "Docs/f699");
    EXPECT_EQ(d.offered().back(), "Docs/f200");
}

// Rows follow size, so row 0 is Docs/a.txt with 20 bytes and row 1 is Docs/b.txt with 10, the
// reverse of the order passed in. In the last case row 1 of the lower list is Docs/y; Photos is
// not shown there, yet it must still be in the saved list.
TEST(FreeupDialog, ButtonsWriteTheListAsTheCasesSay) {
    gui_test_app();
    struct Case {
        const char* name;
        std::vector<std::string> online_only;
        std::vector<int> pick_files;
        std::vector<int> pick_online;
        bool bring_back;  // which button
        std::vector<std::string> want_list;
        std::string want_line;  // "" when nothing happens
    } cases[] = {
        {"nothing selected: nothing happens", {"Docs/x"}, {}, {}, false, {"Docs/x"}, ""},
        {"nothing selected below: nothing happens", {"Docs/x"}, {}, {}, true, {"Docs/x"}, ""},
        {"two files made online-only", {"Photos"}, {0, 1}, {}, false, {"Docs/a.txt", "Docs/b.txt", "Photos"},
         "Freeing up space: 2 file(s) set to online-only"},
        {"one brought back", {"Docs/x", "Docs/y", "Photos"}, {}, {1}, true, {"Docs/x", "Photos"},
         "Bringing 1 file(s) back to this PC"},
    };
    for (const auto& c : cases) {
        Root root(json{{"online_only", c.online_only}});
        std::vector<std::string> lines;
        FreeupDialogOptions options;
        // Captures lines by reference, so lines is declared ahead of the dialog that holds the
        // callback.
        options.after_change = [&](const std::string& line) { lines.push_back(line); };
        FreeupDialog d(nullptr, root.dir.path().string(), root.store.load_conf(),
                       {{"Docs/b.txt", 10}, {"Docs/a.txt", 20}}, options);
        // A dialog that was never shown reports itself invisible, and the cases that expect it to
        // stay open would then fail.
        d.show();
        for (int r : c.pick_files) d.files_list()->item(r)->setSelected(true);
        // online_list() is null when the configuration has only top-level entries, as in the
        // Photos case. Such a case must leave pick_online empty and must not press the lower
        // button.
        for (int r : c.pick_online) d.online_list()->item(r)->setSelected(true);
        (c.bring_back ? d.bring_back_button() : d.make_online_button())->click();
        // Read back through the store and not from the dialog, so the checks cover what was
        // written to disk.
        const json conf = root.store.load_conf();
        EXPECT_EQ(conf["online_only"].get<std::vector<std::string>>(), c.want_list) << c.name;
        EXPECT_EQ(conf["keep"], "me") << c.name << ": other keys survive";
        // An empty want_line stands for no callback at all, not for a callback with an empty line.
        EXPECT_EQ(lines, c.want_line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_line})
            << c.name;
        EXPECT_EQ(d.isVisible(), c.want_line.empty()) << c.name << ": the dialog closes after an action";
    }
}

TEST(FreeupDialog, AFileAlreadyInTheListIsNotAddedTwice) {
    gui_test_app();
    Root root(json{{"online_only", {"Docs/a.txt"}}});
    // The list is read when the dialog opens; another writer adds the same
    // file afterwards, and this dialog then offers it too.
    FreeupDialog d(nullptr, root.dir.path().string(), json{{"server", "x"}, {"token", "t"}, {"online_only", {"Docs/a.txt"}}},
                   {{"Docs/b.txt", 1}}, {});
    select(d.files_list(), {0});
    // Calls the action directly instead of clicking; it reads the selection just the same.
    d.make_selected_online_only();
    EXPECT_EQ(root.store.load_conf()["online_only"], json({"Docs/a.txt", "Docs/b.txt"}));
    // Opened from the configuration just saved, where Docs/b.txt is now listed, so that file is no
    // longer offered and Docs/c is left.
    FreeupDialog again(nullptr, root.dir.path().string(), root.store.load_conf(), {{"Docs/b.txt", 1}, {"Docs/c", 2}}, {});
    EXPECT_EQ(again.offered(), std::vector<std::string>{"Docs/c"});
}

struct StatusFixture {
    Root root;
    // The entry flagged true is a folder and gets no row. That leaves four files of 5 + 9 + 2048 +
    // 1536 = 3598 bytes, which the summary prints as 3.5 KB.
    std::vector<fod::ProviderItem> items = {
        {"Docs", 0, "", true, 0},
        {"Docs/here.txt", 5, "", false, 0},
        {"Docs/other-size.txt", 9, "", false, 0},
        {"Docs/remote.bin", 2048, "", false, 0},
        {"Photos/p.jpg", 1536, "", false, 0},
    };
    StatusFixture() {
        gui_test_app();
        // Five bytes, the size the item list gives for it, so this file counts as present.
        root.dir.write("Docs/here.txt", "12345");
        root.dir.write("Docs/other-size.txt", "1234");  // on disk, but not at the manifest's size
    }
    // The on-disk check captures the path by value because the dialog keeps the function and calls
    // it again whenever its rows are rebuilt. The pins come from the root's store, so a test can
    // inspect the file that the dialog writes.
    std::unique_ptr<FodStatusDialog> open() {
        const fs::path r = root.dir.path();
        return std::make_unique<FodStatusDialog>(nullptr, items, fod::_fod_pinstore(root.store),
                                                 [r](const fod::ProviderItem& i) { return fod::_fod_on_disk(r, i); });
    }
};

TEST(FodStatusDialog, RowsSummaryAndIntentButtons) {
    StatusFixture f;
    auto d = f.open();
    EXPECT_EQ(d->windowTitle(), "Files on demand");
    EXPECT_EQ(d->shown_paths(),
              (std::vector<std::string>{"Docs/here.txt", "Docs/other-size.txt", "Docs/remote.bin", "Photos/p.jpg"}));
    EXPECT_EQ(d->summary_label()->text().toStdString(),
              "4 files · 5 B on this PC of 3.5 KB · 3.5 KB reclaimable online-only");

    // The steps share one dialog and one pin file, so their order counts: "Auto after Online"
    // removes the intent set just before it. An intent outranks the disk. Pinning Docs/remote.bin
    // labels it as on this PC although it was never written, and Online on Docs/here.txt labels it
    // online-only while its five bytes are still there.
    struct Step {
        const char* name;
        std::string path;
        std::string button;
        std::string want_label;
        std::optional<std::string> want_intent;
    } steps[] = {
        {"a file on disk", "Docs/here.txt", "", "● On this PC", std::nullopt},
        {"a file of another size is not on this PC", "Docs/other-size.txt", "", "☁ Online-only", std::nullopt},
        {"Pin", "Docs/remote.bin", "Pin", "📌 On this PC (pinned)", "pin"},
        {"Online", "Docs/here.txt", "Online", "☁ Online-only", "online"},
        {"Auto after Online", "Docs/here.txt", "Auto", "● On this PC", std::nullopt},
        {"Auto without an intent", "Photos/p.jpg", "Auto", "☁ Online-only", std::nullopt},
    };
    for (const auto& s : steps) {
        if (!s.button.empty()) {
            // A QPointer turns null when its object is destroyed, which is how the wait below
            // notices that the queued rebuild has run.
            QPointer<QPushButton> b = d->button(s.path, s.button);
            ASSERT_NE(b, nullptr) << s.name;
            b->click();
            // The rows are rebuilt once the click has finished: the clicked
            // button is gone (a new one may even reuse its address).
            ASSERT_TRUE(process_until([&] { return b.isNull(); })) << s.name;
        }
        // Looked up afresh in each step, because a rebuild destroys the earlier labels.
        QLabel* label = d->state_label(s.path);
        ASSERT_NE(label, nullptr) << s.name;
        EXPECT_EQ(label->text().toStdString(), s.want_label) << s.name;
        // The intent is checked in the file, through a fresh load, and then in the dialog's own
        // store, so a change kept only in memory would be noticed.
        EXPECT_EQ(fod::load_pins(f.root.store.dir() / "fod-pins.json").count(s.path) > 0, s.want_intent.has_value())
            << s.name;
        EXPECT_EQ(d->pins().state(s.path), s.want_intent) << s.name;
    }
    // "Auto" on a path without intent rewrote the file without an entry.
    EXPECT_EQ(read_file_text(f.root.store.dir() / "fod-pins.json"), R"({"Docs/remote.bin":"pin"})");
    // The active button of each row is filled.
    EXPECT_TRUE(d->button("Docs/remote.bin", "Pin")->styleSheet().contains(C_INDIGO));
    // The sheet also names text and border colours; including "background: " in the search keeps
    // those from matching.
    EXPECT_TRUE(d->button("Docs/here.txt", "Auto")->styleSheet().contains(QString("background: ") + C_SOFT));
    EXPECT_FALSE(d->button("Docs/here.txt", "Pin")->styleSheet().contains(QString("background: ") + C_INDIGO));
}

// The two online-only states share a label and differ in colour alone. A state outside the four
// known ones yields an empty label with C_MUT and is not an error.
TEST(FodStatusDialog, StateLooks) {
    struct Case {
        std::string state;
        std::string label;
        std::string colour;
    } cases[] = {
        {fod::ROW_PIN, "📌 On this PC (pinned)", C_INDIGO}, {fod::ROW_LOCAL, "● On this PC", C_OK},
        {fod::ROW_ONLINE_STAR, "☁ Online-only", C_MUT},      {fod::ROW_ONLINE, "☁ Online-only", C_FAINT},
        {"other", "", C_MUT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fod_state_look(c.state).label, c.label) << c.state;
        EXPECT_EQ(fod_state_look(c.state).colour, c.colour) << c.state;
    }
}

// The main view with the files-on-demand hooks and a recording side.
class RecordingSide : public ActivitySide {
public:
    // The feed widget belongs to its Qt parent, which deletes it; this class keeps a plain
    // pointer.
    explicit RecordingSide(QWidget* parent) : feed_(new QWidget(parent)) {}
    QWidget* feed() override { return feed_; }
    void start() override {}
    void schedule_next(bool) override {}
    // Counts the request and starts nothing, so local files stay as the test left them.
    void sync_now() override { ++syncs; }
    bool syncing() const override { return false; }
    void on_progress(const json&) override {}
    void on_result(const json&) override {}
    void render_log() override {}
    void append_log(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
    int syncs = 0;

private:
    QWidget* feed_;
};

// The plain pointers refer to objects owned elsewhere: the side is handed over to the view, and
// the hooks report the dialogs as they open. A null status or freeup therefore means that no such
// dialog was reported.
struct ViewFixture {
    Root root;
    RecordingSide* side = nullptr;
    MainOptions hooks;
    std::unique_ptr<Main> view;
    std::vector<std::string> errors;
    FodStatusDialog* status = nullptr;
    FreeupDialog* freeup = nullptr;

    // The platform is passed as text, so the start steps of one system can be exercised on
    // another.
    explicit ViewFixture(json conf_extra, std::string platform = "linux") : root(std::move(conf_extra)) {
        gui_test_app();
        MainOptions o;
        // This has to run while Main is being constructed, since side is used straight afterwards.
        // The raw pointer is taken before ownership passes to the caller.
        o.make_side = [this](SyncActivityHost&, const Store&, QWidget* parent) {
            auto s = std::make_unique<RecordingSide>(parent);
            side = s.get();
            return s;
        };
        o.conf = json{{"root", root.dir.path().string()}};
        o.conf_path = root.dir.path() / "app.json";
        // The return type is spelled out because a body that only throws would be deduced as
        // returning void.
        o.ping = [](double) -> json { throw RequestError("no server here"); };
        o.manifest = []() -> json { throw RequestError("no server here"); };
        o.probe = [](double) { return false; };
        o.start_timers = false;
        FodHookOptions fod;
        fod.platform = std::move(platform);
        // With this set, an error arrives as a string and not as a modal message box, which would
        // hold up the test until closed.
        fod.inform_error = [this](const std::string& t) { errors.push_back(t); };
        fod.status_opened = [this](FodStatusDialog* d) { status = d; };
        fod.freeup_opened = [this](FreeupDialog* d) { freeup = d; };
        add_fod_hooks(o, std::move(fod));
        // Copied after add_fod_hooks has filled in the start steps and before o is moved into
        // Main, so that a test can call those steps by hand.
        hooks = o;
        view = std::make_unique<Main>(nullptr, json{{"username", "u"}}, std::move(o));
        side->lines.clear();  // "Connected as u": the view's own line
    }
};

// The upload makes the server list Docs/a.txt, and the local copy has the same size, so its status
// row reads as on this PC. Docs/old.txt exists only in the configuration; the lower list is taken
// from there and shows it without a local file.
TEST(FodWiring, ButtonsOpenTheDialogs) {
    DevServer server;
    ViewFixture f(json{{"server", server.url()}, {"token", server.user_token()}, {"online_only", {"Docs/old.txt"}}});
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    f.root.dir.write("Docs/a.txt", "hello");
    api.upload("Docs/a.txt", f.root.dir.path() / "Docs/a.txt");
    auto* free_button = f.view->findChild<QPushButton*>("free_space_button");
    auto* fod_button = f.view->findChild<QPushButton*>("fod_button");
    ASSERT_TRUE(free_button && fod_button);
    EXPECT_TRUE(free_button->isEnabled());
    EXPECT_TRUE(fod_button->isEnabled());

    free_button->click();
    // This dialog opens within the click. The status dialog below needs a wait, because its
    // manifest is fetched on another thread.
    ASSERT_NE(f.freeup, nullptr);
    EXPECT_EQ(f.freeup->offered(), std::vector<std::string>{"Docs/a.txt"});
    EXPECT_EQ(f.freeup->shown_online(), std::vector<std::string>{"Docs/old.txt"});
    f.freeup->files_list()->item(0)->setSelected(true);
    f.freeup->make_online_button()->click();
    EXPECT_EQ(f.side->lines, std::vector<std::string>{"Freeing up space: 1 file(s) set to online-only"});
    EXPECT_EQ(f.side->syncs, 1);

    fod_button->click();
    ASSERT_TRUE(process_until([&] { return f.status != nullptr; }));
    EXPECT_EQ(f.status->shown_paths(), std::vector<std::string>{"Docs/a.txt"});
    // Still labelled as local: the recorded sync removed nothing, and an online_only entry is not
    // an intent in the pin file.
    EXPECT_EQ(f.status->state_label("Docs/a.txt")->text().toStdString(), "● On this PC");
    EXPECT_TRUE(f.errors.empty());
    f.status->close();
}

TEST(FodWiring, AnUnreachableServerIsAMessageAndNoDialog) {
    ViewFixture f(json{{"server", "http://127.0.0.1:9"}});
    f.view->findChild<QPushButton*>("fod_button")->click();
    ASSERT_TRUE(process_until([&] { return !f.errors.empty(); }, 30000));
    // rfind at position 0 is a prefix test; the text after the colon is the exception's own and
    // can vary.
    EXPECT_EQ(f.errors[0].rfind("Couldn't reach the server: ", 0), 0u) << f.errors[0];
    EXPECT_EQ(f.status, nullptr);
}

// Each case calls one start hook by hand under a chosen platform name. Just the win32 case with
// its switch on logs a line; the darwin one stays silent when the framework is missing. No case
// may throw or leave a child named fod_started_layer in the view.
TEST(FodWiring, StartStepsAsTheCasesSay) {
    struct Case {
        const char* name;
        std::string platform;
        json conf;
        bool windows_step;  // else the macOS one
        std::vector<std::string> want_lines;
    } cases[] = {
        {"Linux, switches on: nothing starts", "linux", {{"fod_windows", true}, {"fod_macos", true}}, true, {}},
        {"Linux, macOS step: nothing", "linux", {{"fod_macos", true}}, false, {}},
        {"Windows switch off", "win32", {{"fod_windows", false}}, true, {}},
        {"Windows switch on without Cloud Files", "win32", {{"fod_windows", true}}, true,
         {"Files-On-Demand unavailable: CloudFilterUnavailable('the Cloud Files API is not available on this "
          "system')"}},
        {"macOS switch on without the framework: nothing logged", "darwin", {{"fod_macos", true}}, false, {}},
    };
    for (const auto& c : cases) {
        ViewFixture f(c.conf, c.platform);
        const MainHook& step = c.windows_step ? f.hooks.start_fod_windows : f.hooks.start_fod_mac;
        // The hook must be set on the other platforms too, where calling it has no effect.
        ASSERT_TRUE(step) << c.name;
        EXPECT_NO_THROW(step(*f.view)) << c.name;
        EXPECT_EQ(f.side->lines, c.want_lines) << c.name;
        EXPECT_EQ(f.view->findChild<QObject*>("fod_started_layer"), nullptr) << c.name;
    }
}

}  // namespace
