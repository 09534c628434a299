// The scheduling and activity side on Qt's offscreen platform, driven by a
// small recording host in place of the main view, against real folders
// and, for syncs, the reference server.
#include "app/gui/sync_activity.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

#include "app/gui/gui_test_app.h"
#include "app/gui/transfer_card_widget.h"
#include "app/time_of_day.h"
#include "app/work_queue.h"
#include "diag/log.h"
#include "engine/journal.h"
#include "engine/transfer_file.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;
using gui_test::process_until;

namespace {

// Stands in for the main view: records what the side shows and keeps the
// work queue the sync thread posts to.
struct RecordingHost : SyncActivityHost {
    // Cards are kept in order of arrival, so a test can ask for the first one, the latest one, or
    // how often one was shown.
    std::vector<StatusCard> statuses;
    // Messages stay here until Harness::drain() takes them. A posted result therefore has no
    // effect until a test runs its loop.
    WorkQueue q;
    int storage_refreshes = 0;
    std::optional<long long> files;
    bool is_paused = false;
    json app_conf = {{"interval", 300}};

    void update_status(const StatusCard& card) override { statuses.push_back(card); }
    void post(const std::string& kind, json payload) override { q.post(kind, std::move(payload)); }
    // Each test waits for its sync's result, so the host outlives the thread.
    std::function<void(const std::string&, json)> poster() override {
        return [this](const std::string& kind, json payload) { q.post(kind, std::move(payload)); };
    }
    void start_storage_refresh() override { ++storage_refreshes; }
    std::optional<long long> file_count() const override { return files; }
    bool paused() const override { return is_paused; }
    const json& conf() const override { return app_conf; }

    // Before the first card this gives a default one, so a wait that compares the headline can be
    // polled at once without calling back() on an empty vector.
    StatusCard last() const { return statuses.empty() ? StatusCard{} : statuses.back(); }
    // Searches the whole record, for cards that a later one may already have replaced when the
    // test looks.
    bool saw(const StatusCard& card) const { return std::find(statuses.begin(), statuses.end(), card) != statuses.end(); }
};

// Formats in UTC so that expected row times don't depend on the machine's time zone: 1700000000
// with hours, minutes and seconds gives 22:13:20. strftime returns the length written, which
// becomes the string's length; it returns 0, hence an empty string, if the text doesn't fit in the
// 64 bytes.
std::string utc_text(double epoch, const char* format) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

// The side in a shown window, with every interval a hundredth of the real one.
struct Harness {
    // Declared first because members are built in this order: the QApplication has to exist before
    // the QWidget below. Destruction runs the other way, so the side goes before the window and
    // the host it refers to.
    QApplication& app = gui_test::gui_test_app();
    RecordingHost host;
    QWidget window;
    std::unique_ptr<SyncActivity> side;

    // A null clock leaves the side on the system clock. Tests that depend on ages or on the delay
    // between renders pass a FakeClock, which must outlive the harness.
    Harness(const Store& store, json conf = {{"interval", 300}}, const Clock* clock = nullptr) {
        host.app_conf = std::move(conf);
        SyncActivityOptions o;
        // Turns a 600 s schedule into 6000 ms and a 3 s poll into 30 ms. It scales intervals, not
        // the times read from the clock.
        o.time_scale = 0.01;
        o.clock = clock;
        o.time_text = utc_text;
        side = std::make_unique<SyncActivity>(host, store, &window, o);
        auto* layout = new QVBoxLayout(&window);
        // The layout makes the feed a child of the window, so showing and resizing the window
        // gives the feed a real width, which the wrapping checks need.
        layout->addWidget(side->feed());
        window.resize(700, 500);
        window.show();
    }

    // What the view's queue drain does for this side.
    void drain() {
        // Handles the messages on the calling thread, which is the UI thread here, as the side
        // requires. A message of another kind is dropped.
        for (auto& m : host.q.take_all()) {
            if (m.kind == "progress") side->on_progress(m.payload);
            else if (m.kind == "result") side->on_result(m.payload);
        }
    }
    template <class F>
    bool run_until(F done, int ms = 20000) {
        // The queue is drained before the condition is checked, so `done` sees the effect of
        // messages that have just arrived. Without the drain, a wait for syncing() to turn false
        // would run into its time limit.
        return process_until([&] {
            drain();
            return done();
        }, ms);
    }
    // Lets queued renders and timers run for `ms` of the event loop.
    void settle(int ms = 100) {
        QDeadlineTimer deadline(ms);
        // The deadline is meant to end this wait; the extra second keeps the time limit from
        // cutting it short. Use it where there is no condition to wait for, such as checking that
        // nothing changes.
        run_until([&] { return deadline.hasExpired(); }, ms + 1000);
    }

    QWidget* feed() const { return side->feed(); }
    // Looked up anew on every call, because the card is created and destroyed as transfers begin
    // and end. Null means no card is shown.
    QWidget* card() const { return feed()->findChild<QWidget*>("transfer_card"); }
    QString label_text(const char* name) const {
        auto* l = feed()->findChild<QLabel*>(name);
        return l ? l->text() : QString("<none>");
    }
    int count(const char* name) const { return static_cast<int>(feed()->findChildren<QWidget*>(name).size()); }
    QStringList texts(const char* name) const {
        QStringList out;
        // The texts come in the order of the child widgets, so the list comparisons in the tests
        // also check the order in which rows were added.
        for (auto* l : feed()->findChildren<QLabel*>(name)) out << l->text();
        return out;
    }
    QPushButton* button(const QString& text) const {
        // The expand buttons share one object name and can be told apart by their text alone. The
        // match is exact: "Hide ▲" does not find "Hide files ▲".
        for (auto* b : feed()->findChildren<QPushButton*>("history_expand"))
            if (b->text() == text) return b;
        return nullptr;
    }
};

// A sync root linked to the server.
struct Root {
    TestDir dir;
    Store store;
    // `dir` is declared before `store`, so the folder's path is available when the store is built
    // on it.
    Root(const std::string& url, const std::string& token) : store(dir.path().string()) {
        store.save_conf({{"server", url}, {"token", token}});
    }
};

// An item's position in the array is the `i` that later "start" and "done" records refer to:
// plan_of(8) gives f0 to f7, addressed as 0 to 7.
json plan_of(int n) {
    json items = json::array();
    for (int i = 0; i < n; ++i) items.push_back({{"action", "upload"}, {"path", "f" + std::to_string(i)}, {"kind", "up"}});
    return {{"phase", "plan"}, {"total", n}, {"items", items}};
}

// Takes raw lines rather than events, so that a test can put malformed ones between valid ones. It
// replaces an existing journal. The folder is created first because ofstream does not create
// directories, and the stream is closed on return, before anything is rendered.
void write_events(const Store& store, const std::vector<std::string>& lines) {
    store.ensure_dir();
    std::ofstream out(events_path(store));
    for (const auto& l : lines) out << l << "\n";
}

}  // namespace

TEST(SyncActivity, IntervalZeroArmsNothingAndSyncNowStillSyncs) {
    DevServer server;
    Root root(server.url(), server.user_token());
    root.dir.write("docs/a.txt", "alpha");
    Harness h(root.store, {{"interval", 0}});
    // The source of the "7 files" in the sub-line expected below; the tests that leave it unset
    // expect the time alone.
    h.host.files = 7;
    h.side->start();
    EXPECT_FALSE(h.side->pending_timer()->isActive()) << "manual only: no automatic sync";

    h.side->sync_now();
    EXPECT_TRUE(h.side->syncing());
    ASSERT_FALSE(h.host.statuses.empty());
    // Checked before the event loop runs, so this card has to come from sync_now() itself and not
    // from a message of the sync thread.
    EXPECT_EQ(h.host.statuses.front(), status_checking());
    ASSERT_TRUE(h.run_until([&] { return !h.side->syncing(); }));
    const StatusCard last = h.host.last();
    EXPECT_EQ(last.state, "ok");
    EXPECT_EQ(last.headline, "Up to date");
    EXPECT_TRUE(std::regex_match(last.sub, std::regex("Last synced \\d\\d:\\d\\d · 7 files"))) << last.sub;
    EXPECT_GE(h.host.storage_refreshes, 1);
    EXPECT_FALSE(h.side->pending_timer()->isActive());
    EXPECT_TRUE(fs::exists(root.store.state_path()));
}

TEST(SyncActivity, SyncNowWhileSyncingOnlyReArms) {
    DevServer server;
    Root root(server.url(), server.user_token());
    Harness h(root.store, {{"interval", 600}});
    h.side->sync_now();
    ASSERT_TRUE(h.side->syncing());
    // The running pass leaves the timer idle, so the active timer seen after the second call can
    // only come from that call.
    EXPECT_FALSE(h.side->pending_timer()->isActive());
    h.side->sync_now();  // clicked again while the pass runs
    EXPECT_TRUE(h.side->pending_timer()->isActive());
    EXPECT_EQ(h.side->pending_timer()->interval(), 6000);  // 600 s at a hundredth
    // One "checking" card for two calls shows that the second did not begin another pass.
    EXPECT_EQ(std::count(h.host.statuses.begin(), h.host.statuses.end(), status_checking()), 1);
    ASSERT_TRUE(h.run_until([&] { return !h.side->syncing(); }));
    EXPECT_EQ(h.host.last().headline, "Up to date");
    EXPECT_TRUE(std::regex_match(h.host.last().sub, std::regex("Last synced \\d\\d:\\d\\d"))) << h.host.last().sub;
    EXPECT_TRUE(h.side->pending_timer()->isActive()) << "the next sync is scheduled";
}

// The default interval of 300 s applies here, so there is a schedule to re-arm. A paused view
// starts no sync and leaves the status card alone.
TEST(SyncActivity, PausedSyncNowOnlyReArms) {
    TestDir dir;
    Store store(dir.path().string());
    Harness h(store);
    h.host.is_paused = true;
    h.side->sync_now();
    EXPECT_FALSE(h.side->syncing());
    EXPECT_TRUE(h.host.statuses.empty());
    EXPECT_TRUE(h.side->pending_timer()->isActive());
}

// No sync thread runs: the records and the result are handed to the side directly, so neither a
// server nor a linked folder is needed.
TEST(SyncActivity, OwnPlanShowsTheCardWithRowsUntilTheResult) {
    TestDir dir;
    Store store(dir.path().string());
    // Stands still until advanced, which puts the delay between transfer renders under the test's
    // control.
    FakeClock clock;
    Harness h(store, {{"interval", 0}}, &clock);

    h.side->on_progress(plan_of(8));
    ASSERT_TRUE(h.run_until([&] { return h.card() != nullptr; }));
    EXPECT_EQ(h.side->transfer_card().owner(), "self");
    EXPECT_EQ(h.label_text("transfer_count"), "0 of 8");
    // With no file in progress the card shows this line in place of rows, here before the first
    // start and again after the last "done".
    EXPECT_EQ(h.label_text("transfer_finishing"), "Finishing up…");

    // Seven running files give six rows and "+1 more…", since 7 - 6 = 1. When all eight are done
    // there are no rows, and the finishing line is back.
    struct Step {
        const char* name;
        std::vector<json> records;
        const char* count;
        int rows;
        const char* more;
        bool finishing;
    } steps[] = {
        {"seven running",
         {{{"phase", "start"}, {"i", 0}}, {{"phase", "start"}, {"i", 1}}, {{"phase", "start"}, {"i", 2}},
          {{"phase", "start"}, {"i", 3}}, {{"phase", "start"}, {"i", 4}}, {{"phase", "start"}, {"i", 5}},
          {{"phase", "start"}, {"i", 6}}},
         "0 of 8", 6, "+1 more…", false},
        {"all done", [] {
             std::vector<json> v;
             for (int i = 0; i < 8; ++i) v.push_back({{"phase", "done"}, {"i", i}});
             return v;
         }(),
         "8 of 8", 0, "<none>", true},
    };
    for (const auto& s : steps) {
        for (const auto& r : s.records) h.side->on_progress(r);
        clock.advance(1);  // past the 0.4 s between transfer renders
        // Sends the last record again to ask for a render now that the clock has moved on. A
        // repeated record must not count twice: the second step still expects "8 of 8".
        h.side->on_progress(s.records.back());
        ASSERT_TRUE(h.run_until([&] { return h.label_text("transfer_count") == s.count; }, 3000)) << s.name;
        // In the first step the count already reads "0 of 8" before the new rows are drawn, so the
        // wait above can return at once. This pause lets the pending render run before the rows
        // are counted.
        h.settle(50);
        EXPECT_EQ(h.count("transfer_row"), s.rows) << s.name;
        EXPECT_EQ(h.label_text("transfer_more"), s.more) << s.name;
        EXPECT_EQ(h.count("transfer_finishing"), s.finishing ? 1 : 0) << s.name;
    }
    auto* bar = h.feed()->findChild<QWidget*>("transfer_bar");
    ASSERT_NE(bar, nullptr);

    // The result is a two-element array; true with null stands for a pass that ended without an
    // error and leads to "Up to date".
    h.side->on_result(json::array({true, nullptr}));
    ASSERT_TRUE(h.run_until([&] { return h.card() == nullptr; }, 3000));
    EXPECT_FALSE(h.side->transfer_card().active());
    EXPECT_EQ(h.host.last().headline, "Up to date");
}

// Drives the widget straight from a model, without SyncActivity, so no render delay lies between a
// record and what is shown.
TEST(TransferCardWidget, TicksUpdateInPlaceAndRowsFollowTheirSignature) {
    gui_test::gui_test_app();
    QWidget window;
    auto* card = new TransferCardWidget(&window);
    TransferCardModel m;
    m.begin_plan(plan_of(4));
    m.mark({{"phase", "start"}, {"i", 0}});
    card->show_view(m.view(0));
    // A QPointer turns null when its widget is destroyed, which is how the test tells a card
    // updated in place from one built anew.
    QPointer<QWidget> box = card->findChild<QWidget*>("transfer_card");
    ASSERT_FALSE(box.isNull());
    const int built = card->row_rebuilds();
    // Starting file 0 again changes no row, and a rate of 125000 reads as 1.0 Mbps (125000 × 8 =
    // 1,000,000 bits). Starting file 1 adds a row, so the rows are rebuilt. File 3 was still
    // queued and had no row, so its end moves the count to "1 of 4" and leaves the rows alone.
    struct Step {
        const char* name;
        json record;
        double rate;
        bool rows_rebuilt;
        const char* count;
    } steps[] = {
        {"rate only", {{"phase", "start"}, {"i", 0}}, 125000, false, "0 of 4   ·   1.0 Mbps"},
        {"another row", {{"phase", "start"}, {"i", 1}}, 0, true, "0 of 4"},
        {"a queued one done", {{"phase", "done"}, {"i", 3}}, 0, false, "1 of 4"},
    };
    int rebuilds = built;
    for (const auto& s : steps) {
        m.mark(s.record);
        card->show_view(m.view(s.rate));
        EXPECT_EQ(card->findChild<QLabel*>("transfer_count")->text().toStdString(), s.count) << s.name;
        EXPECT_EQ(card->row_rebuilds() - rebuilds, s.rows_rebuilt ? 1 : 0) << s.name;
        // Moves the baseline on, so the next step counts its own rebuilds and not those of earlier
        // steps.
        rebuilds = card->row_rebuilds();
        EXPECT_FALSE(box.isNull()) << s.name << ": the card itself is kept";
    }
    m.end();
    card->show_view(m.view(0));
    // No event loop has run since show_view(), so the box must be destroyed within that call; a
    // deferred deletion would still leave the pointer set here.
    EXPECT_TRUE(box.isNull());
    EXPECT_TRUE(card->isHidden());
}

TEST(SyncActivity, FailedSyncShowsTheHeadlineOfTheStoredError) {
    DevServer server;
    Root root(server.url(), "not-a-device-token");
    Harness h(root.store, {{"interval", 0}});
    h.side->sync_now();
    ASSERT_TRUE(h.run_until([&] { return !h.side->syncing(); }));
    const SyncState state = root.store.load_state();
    // Guards the dereference below, and shows that the failed pass stored its error in the
    // folder's state, from which the headline is taken.
    ASSERT_TRUE(state.last_err.has_value());
    // A blocked headline names no time, so any stamp gives the same card.
    EXPECT_EQ(h.host.last(), _hero_for_failure(*state.last_err, TimeOfDay{})) << h.host.last().headline;
    EXPECT_EQ(h.host.last().state, "blocked");
    EXPECT_EQ(h.host.last().headline, "Sign-in expired");
}

TEST(SyncActivity, BusyThenFollowsTheOtherSyncToItsOutcome) {
    DevServer server;
    Root root(server.url(), server.user_token());
    // Another process holds the folder and has marked its pass active.
    auto lock = _acquire_sync_lock(root.store);
    ASSERT_TRUE(lock.has_value());
    // The held lock makes the side's own sync find the folder busy; the active mark is what it
    // then keeps following.
    _mark_sync_active(root.store, true);

    Harness h(root.store, {{"interval", 0}});
    h.side->sync_now();
    // No transfer record exists in this folder, so the card for the other process carries no
    // progress text.
    ASSERT_TRUE(h.run_until([&] { return h.host.saw(status_other_process_syncing(std::nullopt)); }));
    EXPECT_TRUE(h.host.saw(status_other_sync_finishing()));
    EXPECT_FALSE(h.side->syncing());
    // The wait for another sync uses the same timer as the schedule, so it is armed even though
    // the interval is 0.
    EXPECT_TRUE(h.side->pending_timer()->isActive()) << "polls the shared status again";
    const std::size_t waiting = h.host.statuses.size();
    // A 3 s poll takes 30 ms here, so 100 ms leaves room for several, and the list of cards must
    // grow.
    h.settle(100);
    EXPECT_GT(h.host.statuses.size(), waiting) << "still following every 3 s (scaled)";

    // The other pass ends out of sync: its stored outcome is shown.
    SyncState state = root.store.load_state();
    state.last_ok = false;
    state.last_err = "upload refused: 413 quota exceeded";
    // Saved before the active mark is cleared. The status is read off the UI thread, so in the
    // reverse order a read could find the pass ended while the old outcome was still stored.
    root.store.save_state(state);
    _mark_sync_active(root.store, false);
    lock.reset();
    ASSERT_TRUE(h.run_until([&] { return h.host.last().headline == "Storage full"; }));
    EXPECT_EQ(h.host.last().state, "error");
    EXPECT_GE(h.host.storage_refreshes, 2);
}

TEST(SyncActivity, FollowsAnotherProcessTransfersUntilStale) {
    TestDir dir;
    Store store(dir.path().string());
    // The record below takes its `ts` from this clock, so it starts out fresh and ages only when
    // the test advances the clock.
    FakeClock clock(static_cast<double>(std::time(nullptr)));
    store.ensure_dir();
    const json record = {{"pid", 1},  // never this test
                         {"ts", clock.now()},
                         {"active", true},
                         {"total", 5},
                         {"done", 2},
                         {"recent",
                          {{{"path", "a.txt"}, {"kind", "up"}, {"status", "active"}},
                           {{"path", "b.txt"}, {"kind", "down"}, {"status", "done"}},
                           {{"path", "c.txt"}, {"kind", "up"}, {"status", "active"}}}},
                         {"rate", 125000}};
    // The temporary stream is closed at the end of this statement, so the record is complete on
    // disk before start() looks for it.
    std::ofstream(transfer_path_root(store.root())) << record.dump();

    Harness h(store, {{"interval", 0}}, &clock);
    h.side->start();
    ASSERT_TRUE(h.run_until([&] { return h.card() != nullptr; }));
    EXPECT_EQ(h.side->transfer_card().owner(), "other");
    EXPECT_EQ(h.host.last(), status_other_process_syncing("Uploading 2 of 5"));
    EXPECT_EQ(h.label_text("transfer_count"), "2 of 5   ·   1.0 Mbps");
    // b.txt is in the record but already done, so it gets no row.
    EXPECT_EQ(h.texts("transfer_row_path"), (QStringList{"a.txt", "c.txt"}));

    // The file itself is left as it is and still says active, so its age is the one thing that can
    // end the card.
    clock.advance(31);  // the record went stale
    ASSERT_TRUE(h.run_until([&] { return h.card() == nullptr; }));
    EXPECT_FALSE(h.side->transfer_card().active());
    // The outcome is read from state.json off the UI thread, then shown.
    ASSERT_TRUE(h.run_until([&] { return h.host.last().headline == "Up to date"; }));
    EXPECT_GE(h.host.storage_refreshes, 1);
}

TEST(SyncActivity, HistoryFromTheJournal) {
    TestDir dir;
    Store store(dir.path().string());
    FakeClock clock(1700000000);  // 22:13:20 UTC
    const double t = clock.now();
    // Builds one journal line. Without `files` the key is left out altogether rather than written
    // as null.
    auto ev = [](double ts, const char* level, const char* message, json files = nullptr) {
        json e = {{"ts", ts}, {"level", level}, {"message", message}, {"sent", false}};
        if (!files.is_null()) e["files"] = files;
        return e.dump();
    };
    // The four "Checked" events form one run although malformed and empty lines lie between them:
    // unreadable lines are skipped and do not break a run. Together with the error and the
    // "Synced" event that makes three rows.
    write_events(store, {
                            ev(t - 400, "info", "Checked"),
                            "not json at all",
                            ev(t - 300, "info", "Checked"),
                            "[1, 2]",
                            "",
                            ev(t - 200, "info", "Checked"),
                            ev(t - 100, "info", "Checked"),
                            ev(t - 50, "error", "Possible RANSOMWARE activity: syncing stopped"),
                            ev(t - 10, "ok", "Synced: 2 uploaded",
                               json::array({{{"label", "Uploaded"}, {"path", "a.txt"}},
                                            {{"label", "Uploaded"}, {"path", "b.txt"}}})),
                        });
    Harness h(store, {{"interval", 0}}, &clock);
    h.side->render_log();
    ASSERT_TRUE(h.run_until([&] { return h.count("history_row") == 3; }, 3000));
    // Newest first. The run spans t - 400 to t - 100, which is 22:06:40 to 22:11:40, and its row
    // carries the time of its latest event.
    EXPECT_EQ(h.texts("history_message"),
              (QStringList{"Synced: 2 uploaded", "Possible RANSOMWARE activity: syncing stopped",
                           "Checked  ·  ×4 (22:06–22:11)"}));
    EXPECT_EQ(h.texts("history_time"), (QStringList{"22:13:10", "22:12:30", "22:11:40"}));
    EXPECT_EQ(h.texts("history_marker"), (QStringList{"", "⚠", ""}));
    EXPECT_EQ(h.texts("history_badge"), (QStringList{"OK", "ERROR", "INFO"}));

    // The buttons open and close their own item only.
    struct Click {
        // The clicks build on each other, so their order matters: open the run, open the files,
        // close the run, close the files. After each one the other item's button must be
        // unchanged, and the line counts follow: four for the run, two for the files.
        const char* press;
        const char* files_button;
        const char* run_button;
        int run_lines;
        int file_lines;
    } clicks[] = {
        {"Show all 4 ▾", "See 2 files ▾", "Hide ▲", 4, 0},
        {"See 2 files ▾", "Hide files ▲", "Hide ▲", 4, 2},
        {"Hide ▲", "Hide files ▲", "Show all 4 ▾", 0, 2},
        {"Hide files ▲", "See 2 files ▾", "Show all 4 ▾", 0, 0},
    };
    for (const auto& c : clicks) {
        // Fetched again for each click, because a click leads to a new render that may replace the
        // buttons.
        QPushButton* b = h.button(QString::fromUtf8(c.press));
        ASSERT_NE(b, nullptr) << c.press;
        b->click();
        ASSERT_TRUE(h.run_until([&] {
            return h.button(QString::fromUtf8(c.run_button)) && h.button(QString::fromUtf8(c.files_button));
        }, 3000)) << c.press;
        EXPECT_EQ(h.count("history_expanded_time"), c.run_lines) << c.press;
        EXPECT_EQ(h.count("history_expanded_label"), c.file_lines) << c.press;
    }

    // Messages wrap at the feed's width less 180, at least 160, also after a resize.
    auto wraps_at = [&](int width) {
        for (auto* l : h.feed()->findChildren<QLabel*>("history_message"))
            if (l->maximumWidth() != width) return false;
        return true;
    };
    ASSERT_TRUE(h.run_until([&] { return wraps_at(std::max(160, h.feed()->width() - 180)); }, 3000));
    // Makes sure the check above tested the width formula and not the lower limit; that takes a
    // feed wider than 340.
    EXPECT_GT(h.feed()->width() - 180, 160);
    h.window.resize(300, 500);
    // Below 340 the formula would give less than 160, so the lower limit applies.
    ASSERT_TRUE(h.run_until([&] { return h.feed()->width() < 340 && wraps_at(160); }, 3000)) << h.feed()->width();

    // Renders without a change keep the rows as they are.
    QPointer<QWidget> first_row = h.feed()->findChildren<QWidget*>("history_row").front();
    h.side->render_log();
    // There is no change to wait for, so the loop simply runs long enough for a scheduled render
    // to take place.
    h.settle(50);
    EXPECT_FALSE(first_row.isNull()) << "rebuilt although nothing changed";

    // A line the view adds shows on top, its trailing blanks gone.
    h.side->append_log("Connected as anna  \n");
    ASSERT_TRUE(h.run_until([&] { return h.count("history_row") == 4; }, 3000));
    EXPECT_EQ(h.texts("history_message").front(), "Connected as anna");
}

TEST(SyncActivity, ManyItemsShowSixtyAndTheHiddenLine) {
    TestDir dir;
    Store store(dir.path().string());
    FakeClock clock(1700000000);
    std::vector<std::string> lines;
    // The messages alternate so that neighbours differ and are not folded into one run. The 61
    // events thus stay 61 items: 60 rows and one counted in the hidden line.
    for (int i = 0; i < 61; ++i)
        lines.push_back(json({{"ts", clock.now() - 61 + i}, {"level", "info"}, {"message", i % 2 ? "a" : "b"}}).dump());
    write_events(store, lines);
    Harness h(store, {{"interval", 0}}, &clock);
    h.side->render_log();
    ASSERT_TRUE(h.run_until([&] { return h.count("history_row") == 60; }, 3000));
    EXPECT_EQ(h.label_text("history_hidden_line"), "+1 older event — see the web portal for full history");
}

TEST(SyncActivity, EmptyJournalShowsTheTwoLineText) {
    TestDir dir;
    Store store(dir.path().string());
    Harness h(store, {{"interval", 0}});
    h.side->render_log();
    ASSERT_TRUE(h.run_until([&] { return h.count("history_empty") == 1; }, 3000));
    EXPECT_EQ(h.label_text("history_empty"),
              "No recent activity.\nSync events from the last 24 hours appear here as your computers sync.");
    EXPECT_EQ(h.count("history_row"), 0);

    // An event another process writes appears without a sync.
    h.side->start();
    // Written straight to the journal, past the side, so the polling begun by start() has to
    // notice it.
    append_event(store, "info", "Written elsewhere");
    ASSERT_TRUE(h.run_until([&] { return h.count("history_row") == 1; }, 5000));
    EXPECT_EQ(h.count("history_empty"), 0);
}

namespace {
// Keeps each record as level and message, such as "ERROR activity history render failed", so a
// test can search for both at once.
struct CapturedLog : LogHandler {
    std::vector<std::string> messages;
    void emit(const LogRecord& r) override { messages.push_back(std::string(level_name(r.level)) + " " + r.message); }
};
}  // namespace

TEST(SyncActivity, HistoryRenderFailureShowsTheRedLineAndRetries) {
    TestDir dir;
    Store store(dir.path().string());
    append_event(store, "info", "Something happened");
    // Captured by reference in the formatter, so it is declared before `side` and outlives it.
    // Clearing it later repairs the formatter without building a new side.
    bool broken = true;
    gui_test::gui_test_app();
    RecordingHost host;
    host.app_conf = {{"interval", 0}};
    QWidget window;
    SyncActivityOptions o;
    o.time_scale = 0.01;
    o.time_text = [&broken](double epoch, const char* format) {
        // Thrown while a row is being built; the exception's text is expected in the error line
        // after "Couldn't render activity: ".
        if (broken) throw std::runtime_error("clock unreadable");
        return utc_text(epoch, format);
    };
    auto log_capture = std::make_shared<CapturedLog>();
    // The log is shared by the whole process, so the handler is removed again below; otherwise it
    // would go on collecting messages from later tests.
    lumvale::log.add_handler(log_capture);
    SyncActivity side(host, store, &window, o);
    side.render_log();
    // No sync is started in this test and so no message is queued; the event loop alone is enough,
    // without a drain.
    ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("history_error") != nullptr; }, 3000));
    EXPECT_EQ(window.findChild<QLabel*>("history_error")->text(), "Couldn't render activity: clock unreadable");
    EXPECT_EQ(window.findChildren<QWidget*>("history_row").size(), 0) << "no half-built row is left";
    EXPECT_NE(std::find(log_capture->messages.begin(), log_capture->messages.end(),
                        "ERROR activity history render failed"),
              log_capture->messages.end());
    lumvale::log.remove_handler(log_capture);

    // The failed render left no signature behind: the next one rebuilds.
    broken = false;
    side.render_log();
    // The journal is the same as in the failed attempt, yet the row must appear and the error line
    // must go.
    ASSERT_TRUE(process_until([&] { return window.findChildren<QWidget*>("history_row").size() == 1; }, 3000));
    EXPECT_EQ(window.findChild<QLabel*>("history_error"), nullptr);
}
