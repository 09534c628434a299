// The window's local change watch inside the scheduling side, on Qt's
// offscreen platform: a saved file makes the view sync it (against the
// reference server), and the view watches only while it syncs on its own
// schedule and no tray agent does.
#include "app/gui/window_change_watch.h"

#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"
#include "app/gui/sync_activity.h"
#include "app/root_watcher.h"
#include "app/work_queue.h"
#include "engine/api.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;
using gui_test::process_until;

namespace {

// Stands in for the view's host. Whatever the side posts waits in q until run_until takes it out,
// so results are handled only inside run_until, on the test's own thread. Status cards and storage
// refreshes are dropped, and the file count stays unknown.
struct Host : SyncActivityHost {
    WorkQueue q;
    bool is_paused = false;
    json app_conf = {{"interval", 900}};
    void update_status(const StatusCard&) override {}
    void post(const std::string& kind, json payload) override { q.post(kind, std::move(payload)); }
    // The returned function keeps a pointer to this host, so it must not be called after the host
    // is gone.
    std::function<void(const std::string&, json)> poster() override {
        return [this](const std::string& kind, json payload) { q.post(kind, std::move(payload)); };
    }
    void start_storage_refresh() override {}
    std::optional<long long> file_count() const override { return std::nullopt; }
    bool paused() const override { return is_paused; }
    const json& conf() const override { return app_conf; }
};

// The side with the real watcher; schedule intervals a hundredth of the
// real ones (the first sync at 20 ms, the next after 9 s) and a short quiet.
struct Side {
    // Order matters here: the application must exist before the QWidget, and members are destroyed
    // in reverse, so the SyncActivity goes before the window and host it was given.
    QApplication& app = gui_test::gui_test_app();
    Host host;
    QWidget window;
    std::unique_ptr<SyncActivity> side;
    int results = 0;

    // Overrides only the timing, the watcher and the tray answer in o; a sync_body set by the
    // caller stays. The configuration goes into the host first, so that it is in place when the
    // side is built and started.
    Side(const Store& store, json conf, bool tray, SyncActivityOptions o = {}) {
        host.app_conf = std::move(conf);
        o.time_scale = 0.01;
        o.change_watcher = [] { return make_root_watcher(); };
        o.watch_timings.quiet = 0.05;
        o.tray_running = [tray] { return tray; };
        side = std::make_unique<SyncActivity>(host, store, &window, o);
        // The layout must be installed first, or window.layout() would be null on the next line.
        new QVBoxLayout(&window);
        window.layout()->addWidget(side->feed());
        side->start();
    }
    template <class F>
    bool run_until(F done, int ms = 60000) {
        // Messages are delivered before done is asked, so the condition sees their effects in the
        // same round. A result is counted before on_result handles it.
        return process_until(
            [&] {
                for (auto& m : host.q.take_all()) {
                    if (m.kind == "progress") side->on_progress(m.payload);
                    if (m.kind == "result") {
                        ++results;
                        side->on_result(m.payload);
                    }
                }
                return done();
            },
            ms);
    }
    const WindowChangeWatch& watch() const { return *side->change_watch(); }
};

void write_file(const fs::path& p, const std::string& content) {
    // Team/saved.txt needs its Team folder made first. Binary mode keeps "\n" as one byte on every
    // platform, so the size on disk equals content.size(), which server_has compares.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

bool server_has(const DevServer& server, const std::string& path, const std::string& content) {
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    const json manifest = api.manifest();
    // Compares path and size, not the bytes: "saved in an editor\n" must be listed with 19. An
    // entry marked deleted does not count.
    for (const auto& f : manifest["files"])
        if (f["path"] == path && !f.value("deleted", false) && f["size"] == content.size()) return true;
    return false;
}

}  // namespace

TEST(WindowChangeWatch, ASavedFileIsSyncedByTheView) {
    DevServer server;
    TestDir dir;
    Store store(dir.path().string());
    store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
    Side s(store, {{"interval", 900}}, false);
    // The save must come after the first result and once the watch reports ready, so that it is
    // neither part of the first sync nor too early to be noticed.
    ASSERT_TRUE(s.run_until([&] { return s.results >= 1 && s.watch().ready(); })) << "the first sync";
    const int before = s.results;
    write_file(dir.path() / "Team/saved.txt", "saved in an editor\n");
    // The result count is tested first, so the server is not asked until a further pass has ended.
    ASSERT_TRUE(s.run_until([&] { return s.results > before && server_has(server, "Team/saved.txt", "saved in an editor\n"); }))
        << "the save was not synced";
    // The pass's own bookkeeping in .lumvale asked for nothing more.
    EXPECT_FALSE(s.side->syncing());
}

TEST(WindowChangeWatch, WatchesOnlyWhileTheViewSyncsOnItsOwn) {
    struct Case {
        const char* name;
        json conf;
        bool tray;
        bool paused;
        bool wanted;
    };
    // The first row is the only one that wants a watch; each other row changes a single input of
    // it.
    const Case cases[] = {
        {"automatic sync, no tray agent", {{"interval", 900}}, false, false, true},
        {"manual only", {{"interval", 0}}, false, false, false},
        {"a tray agent runs and watches", {{"interval", 900}}, true, false, false},
        {"paused", {{"interval", 900}}, false, true, false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        Store store(dir.path().string());
        SyncActivityOptions o;
        // Answers with a successful result at once, so these cases need no server.
        o.sync_body = [](const Store&, const json&, const WorkPost& post) { post("result", json::array({true, nullptr})); };
        Side s(store, c.conf, c.tray, o);
        if (c.paused) {
            // The flag and the call go together: the side may ask paused() while it handles the
            // change.
            s.host.is_paused = true;
            s.side->pause_changed(true);
        }
        EXPECT_EQ(s.watch().wanted(), c.wanted) << c.name;
        EXPECT_EQ(s.watch().watching(), c.wanted) << c.name;
        if (c.paused) {
            // Resumed, it watches again.
            s.host.is_paused = false;
            s.side->pause_changed(false);
            EXPECT_TRUE(s.watch().watching()) << c.name;
        }
    }
}

TEST(WindowChangeWatch, WithoutAWatcherTheScheduleAloneRuns) {
    TestDir dir;
    Store store(dir.path().string());
    Host host;
    // Called for its effect alone: the QWidget below needs a QApplication.
    gui_test::gui_test_app();
    QWidget window;
    // Empty options name no watcher factory, so change_watch() stays null while start() still arms
    // the schedule's timer.
    SyncActivity side(host, store, &window, {});
    side.start();
    EXPECT_EQ(side.change_watch(), nullptr);
    EXPECT_NE(side.pending_timer(), nullptr);
    EXPECT_TRUE(side.pending_timer()->isActive());
}
