// The tray agent's change watch against the reference server: after each
// local event the pass the watcher asked for has synced it, so the server
// holds exactly the computer's files and a full pass afterwards finds
// nothing left to do. Waits are for observable states, each with a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/conf/app_conf.h"
#include "app/root_watcher.h"
#include "app/tray_agent.h"
#include "app/tray_change_watch.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "engine/scan.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr double DEADLINE_S = 90;

template <class Pred>
bool wait_until(Pred pred, double seconds = DEADLINE_S) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// The real watcher, which can be made deaf to changes for a while: what it
// hears then is lost, as when the system drops events.
class DeafenableWatcher final : public platform::ChangeWatcher {
public:
    std::atomic<bool> deaf{false};
    std::atomic<int> dropped{0};
    std::atomic<int> starts{0};

    platform::WatchStart start(const fs::path& root, platform::ChangeWatcherEvents events) override {
        ++starts;
        auto forward = events.on_change;
        events.on_change = [this, forward](const std::string& first) {
            if (deaf) {
                ++dropped;
                return;
            }
            forward(first);
        };
        return inner_->start(root, std::move(events));
    }
    void stop() override { inner_->stop(); }
    bool running() const override { return inner_->running(); }
    void simulate_overflow() override { inner_->simulate_overflow(); }

private:
    std::unique_ptr<platform::ChangeWatcher> inner_ = make_root_watcher();
};

// A linked computer whose tray agent syncs only when its change watch asks.
struct WatchedComputer {
    const DevServer& server;
    TestDir home;
    HomePaths paths = home_paths_in(home.path());
    fs::path root = home.path() / "Lumenvale";
    TestDir outside;
    std::atomic<int> passes{0};
    DeafenableWatcher* watcher = nullptr;
    std::unique_ptr<TrayAgent> agent;
    std::unique_ptr<TrayChangeWatch> watch;

    WatchedComputer(const DevServer& s, const std::vector<std::string>& files, LocalChangeTimings timings = {})
        : server(s) {
        write_json_file(root / ".lumvale" / "config.json", json{{"server", server.url()}, {"token", server.user_token()}},
                        2);
        for (const auto& f : files) write_file(root / f, "first version of " + f + "\n");
        save_app_conf({{"root", root.string()}}, paths.app_conf);
        TrayAgentOptions o;
        o.paths = paths;
        o.services.sync_pass = [this](const Store& store) {
            ++passes;
            SyncOptions so;
            so.quiet = true;
            do_sync(store, so);
        };
        o.services.send_diagnostics = [](const std::string&) { return true; };
        // The pass runs on the thread that asks for it, so nothing outlives the test.
        o.services.start_thread = [](std::function<void()> w) {
            w();
            return true;
        };
        agent = std::make_unique<TrayAgent>(load_app_conf(paths.app_conf), o);
        agent->sync_once();  // the schedule's first pass
        TrayChangeWatchOptions wo;
        wo.timings = timings;
        wo.make_watcher = [this] {
            auto w = std::make_unique<DeafenableWatcher>();
            watcher = w.get();
            return w;
        };
        watch = std::make_unique<TrayChangeWatch>(*agent, wo);
    }
    ~WatchedComputer() {
        if (watch) watch->stop();
    }

    bool start_watching() {
        watch->start();
        return wait_until([&] { return watch->ready(); });
    }

    // At least one pass after `before`, then nothing pending and no pass running.
    bool settled_after(int before) {
        return wait_until([&] { return passes > before && watch->idle() && !agent->syncing(); });
    }

    std::map<std::string, std::string> local_files() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, rec] : scan_local(root, {})) out[rel] = rec.sha256.hex();
        return out;
    }
    std::map<std::string, std::string> server_files() const {
        std::map<std::string, std::string> out;
        Api api(json{{"server", server.url()}, {"token", server.user_token()}});
        const json manifest = api.manifest();
        for (const auto& f : manifest["files"])
            if (!f.value("deleted", false)) out[f["path"].get<std::string>()] = f["sha256"].get<std::string>();
        return out;
    }
    // What a full pass would still do now; empty when the watch's pass did it all.
    json full_pass_plan() const {
        SyncOptions so;
        so.quiet = true;
        return json(do_sync(Store(root.string()), so));
    }
};

}  // namespace

TEST(LocalChangesE2E, EachLocalEventIsSyncedByTheWatchersPass) {
    using Act = std::function<void(WatchedComputer& pc)>;
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files synced before watching starts
        Act act;
        Act then;        // a second step once the first has synced (may be empty)
        int passes = 0;  // exact number of passes the steps make; 0: at least one per step
        // The burst's length depends on the machine's load, not on the rule
        // (the trigger's table covers the times): its case waits for a
        // longer quiet and has no maximum delay to speak of.
        LocalChangeTimings timings = {};
    };
    const Case cases[] = {
        {"create a file", {"Team/keep.txt"}, [](auto& pc) { write_file(pc.root / "Team/new.txt", "new\n"); }, {}, 1},
        {"edit a file", {"Team/a.txt"}, [](auto& pc) { write_file(pc.root / "Team/a.txt", "edited\n"); }, {}, 1},
        {"rename across folders",
         {"Team/a.txt", "Other/b.txt"},
         [](auto& pc) { fs::rename(pc.root / "Team/a.txt", pc.root / "Other/renamed.txt"); },
         {},
         1},
        {"delete a file", {"Team/a.txt", "Team/b.txt"}, [](auto& pc) { fs::remove(pc.root / "Team/a.txt"); }, {}, 1},
        {"a folder moved in from outside, then a file edited inside it",
         {"Team/a.txt"},
         [](auto& pc) {
             write_file(pc.outside.path() / "Proj/src/main.c", "int main;\n");
             write_file(pc.outside.path() / "Proj/README", "proj\n");
             fs::rename(pc.outside.path() / "Proj", pc.root / "Proj");
         },
         [](auto& pc) { write_file(pc.root / "Proj/src/main.c", "int main(void);\n"); },
         2},
        {"a burst of 10,000 saves is one pass",
         {"Burst/keep.txt"},
         [](auto& pc) {
             for (int i = 0; i < 10000; ++i)
                 write_file(pc.root / ("Burst/f" + std::to_string(i % 50) + ".txt"), "save " + std::to_string(i));
         },
         {},
         1,
         {.quiet = 3, .max_delay = 3600}},
        {"changes lost in dropped events are found by the full pass after",
         {"Team/a.txt"},
         [](auto& pc) {
             pc.watcher->deaf = true;
             write_file(pc.root / "Lost/missed.txt", "never heard\n");
             ASSERT_TRUE(wait_until([&] { return pc.watcher->dropped > 0; }));
             pc.watcher->deaf = false;
             pc.watcher->simulate_overflow();
         },
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on its own server: what it holds is exactly what this
        // computer made.
        DevServer server;
        WatchedComputer pc(server, c.before, c.timings);
        ASSERT_EQ(pc.server_files(), pc.local_files()) << "the first pass: " << pc.agent->last_result();
        ASSERT_TRUE(pc.start_watching());
        const int start = pc.passes;
        c.act(pc);
        ASSERT_TRUE(pc.settled_after(start)) << "no pass followed (passes: " << pc.passes << ")";
        if (c.then) {
            const int mid = pc.passes;
            c.then(pc);
            ASSERT_TRUE(pc.settled_after(mid)) << "no pass followed the second step";
        }
        if (c.passes > 0) {
            EXPECT_EQ(pc.passes - start, c.passes);
        }
        EXPECT_EQ(pc.server_files(), pc.local_files());
        EXPECT_EQ(pc.full_pass_plan(), json::array()) << "the watcher's pass left work for a full pass";
        if (pc.watcher && std::string(c.name).find("dropped") != std::string::npos) {
            EXPECT_GE(pc.watcher->starts.load(), 2) << "the watcher was not started again";
        }
    }
}

TEST(LocalChangesE2E, PausedTheWatchStopsAndResumedItWatchesAgain) {
    DevServer server;
    WatchedComputer pc(server, {"Team/a.txt"});
    ASSERT_TRUE(pc.start_watching());
    pc.agent->act_toggle_pause();  // paused: its resume runs a pass, counted below
    ASSERT_TRUE(wait_until([&] { return !pc.watch->watching(); }));
    ASSERT_NE(pc.watcher, nullptr);
    EXPECT_FALSE(pc.watcher->running());
    const int paused_at = pc.passes;
    write_file(pc.root / "Team/while-paused.txt", "x\n");
    // Nothing listens: the trigger stays idle and no pass is asked for.
    EXPECT_TRUE(pc.watch->idle());
    EXPECT_EQ(pc.passes, paused_at);

    pc.agent->act_toggle_pause();  // resumed: the agent's own "Sync now" runs at once
    ASSERT_TRUE(wait_until([&] { return pc.watch->watching() && pc.watch->ready(); }));
    const int resumed = pc.passes;
    write_file(pc.root / "Team/after-resume.txt", "y\n");
    ASSERT_TRUE(pc.settled_after(resumed));
    EXPECT_EQ(pc.server_files(), pc.local_files());
}
