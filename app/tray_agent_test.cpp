// The tray agent's loop, pass and actions on a fake clock, with the server,
// the engine and the threads replaced by recording functions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/conf/app_conf.h"
#include "app/tray_agent.h"
#include "base/json_file.h"
#include "engine/operator_slots.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class RecordingView final : public TrayView {
public:
    std::vector<TrayLook> looks;
    int refreshes = 0;
    int stops = 0;
    void show_look(const TrayLook& look) override { looks.push_back(look); }
    void refresh_menu() override { ++refreshes; }
    void stop() override { ++stops; }
};

class RecordingRunner final : public CommandRunner {
public:
    std::map<std::string, std::string> answers;
    std::vector<std::vector<std::string>> spawned;
    std::optional<std::string> capture(const std::vector<std::string>& argv, double) override {
        auto it = answers.find(argv.empty() ? "" : argv[0]);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
    bool spawn(const std::vector<std::string>& argv) override {
        spawned.push_back(argv);
        return true;
    }
};

// A home folder with a linked sync root, and an agent whose outside world records.
struct Bench {
    TestDir home;
    HomePaths paths = home_paths_in(home.path());
    fs::path root = home.path() / "Root";
    FakeClock clock;
    RecordingView view;
    RecordingRunner runner;
    TrayUpdateHooks update;
    std::vector<std::string> reports;
    std::vector<std::string> checks;
    std::vector<std::string> statuses;
    int passes = 0;
    int pings = 0;
    int net_probes = 0;
    bool ping_ok = false;
    bool net_ok = false;
    bool report_ok = true;  // a report reaching the server counts as contact
    json ping_answer = json::object();
    std::function<void(const Store&)> pass_body;
    std::vector<int> exits;
    std::unique_ptr<TrayAgent> agent;

    explicit Bench(json conf = json::object(), bool with_folder = true) {
        if (with_folder) Store(root.string()).save_conf({{"server", "http://127.0.0.1:9"}, {"token", "t"}});
        conf["root"] = root.string();
        save_app_conf(conf, paths.app_conf);
        REQUESTED_DIAG.take();
        LAST_SELFCHECK.take();
        update.report_status = [this](const std::string& s) { statuses.push_back(s); };
    }
    ~Bench() {
        REQUESTED_DIAG.take();
        LAST_SELFCHECK.take();
    }

    TrayAgent& make(bool frozen = false, fs::path exe = {}) {
        TrayAgentOptions o;
        o.paths = paths;
        o.clock = &clock;
        o.frozen = frozen;
        o.update = &update;
        o.process.os = HostOs::posix;
        o.process.runner = &runner;
        o.process.self_pid = 4242;
        o.process.exe = exe.empty() ? home.path() / "no-such-exe" : exe;
        o.exit_process = [this](int status) { exits.push_back(status); };
        o.services.sync_pass = [this](const Store& s) {
            ++passes;
            if (pass_body) pass_body(s);
        };
        o.services.send_diagnostics = [this](const std::string& reason) {
            reports.push_back(reason);
            return report_ok;
        };
        o.services.ping = [this](const Store&, double timeout) {
            EXPECT_EQ(timeout, 5);
            ++pings;
            if (!ping_ok) throw std::runtime_error("unreachable");
            return ping_answer;
        };
        o.services.internet_up = [this](double timeout) {
            EXPECT_EQ(timeout, 1.5);
            ++net_probes;
            return net_ok;
        };
        o.services.run_diag_check = [this](const std::string& name) { checks.push_back(name); };
        o.services.start_thread = [](std::function<void()> w) {
            w();  // inline: the order of events is the test's
            return true;
        };
        o.services.log_handle_pressure = [](const std::string&) {};
        agent = std::make_unique<TrayAgent>(load_app_conf(paths.app_conf), o);
        agent->set_view(&view);
        return *agent;
    }

    // Turns of the loop every 5 seconds for `seconds` (a turn at 0 and at `seconds`).
    void run_for(double seconds) {
        for (double t = 0; t <= seconds; t += 5) {
            agent->turn();
            clock.advance(5);
        }
    }

    void write_state(SyncState st) { Store(root.string()).save_state(st); }
};

}  // namespace

TEST(TrayLoop, OwnSyncsFollowTheInterval) {
    const struct {
        const char* name;
        json conf;
        double seconds;
        int passes;
    } cases[] = {
        {"interval absent: every 300 s", json::object(), 605, 3},
        {"manual (0): every 300 s", {{"interval", 0}}, 305, 2},
        {"30 s counts as 60 s", {{"interval", 30}}, 125, 3},
        {"60 s", {{"interval", 60}}, 60, 2},
        {"900 s", {{"interval", 900}}, 895, 1},
    };
    for (const auto& c : cases) {
        Bench b(c.conf);
        b.make();
        b.run_for(c.seconds);
        EXPECT_EQ(b.passes, c.passes) << c.name;
    }
}

TEST(TrayLoop, HeartbeatPollAndProbesKeepTheirTimes) {
    const struct {
        const char* name;
        bool ping_ok;
        bool net_ok;
        int lives;
        int pings;
        int net_probes;
        bool server;
        bool internet;
    } cases[] = {
        // Polls at 0, 30, 60; the server probe, while unreachable, at 0, 15, 30, 45, 60;
        // the internet probe at 0, 20, 40, 60.
        {"server down, internet up", false, true, 2, 8, 4, false, true},
        {"everything down", false, false, 2, 8, 4, false, false},
        // The poll's success keeps the server reachable: no probes at all.
        {"server up", true, false, 2, 3, 0, true, true},
    };
    for (const auto& c : cases) {
        Bench b;
        b.ping_ok = c.ping_ok;
        b.net_ok = c.net_ok;
        b.report_ok = c.ping_ok;
        b.make();
        b.agent->act_toggle_pause();  // no passes: they count as contact
        b.passes = 0;
        b.reports.clear();
        b.run_for(60);
        EXPECT_EQ(std::count(b.reports.begin(), b.reports.end(), "live"), c.lives) << c.name;
        EXPECT_EQ(b.pings, c.pings) << c.name;
        EXPECT_EQ(b.net_probes, c.net_probes) << c.name;
        EXPECT_EQ(b.agent->server_ok(), c.server) << c.name;
        EXPECT_EQ(b.agent->internet_ok(), c.internet) << c.name;
        EXPECT_EQ(b.passes, 0) << c.name;
    }
}

TEST(TrayLoop, ServerCountsReachableFor75SecondsAfterContact) {
    Bench b;
    b.ping_ok = true;
    b.report_ok = false;
    b.make();
    b.agent->act_toggle_pause();
    b.agent->turn();  // the poll reaches the server
    EXPECT_TRUE(b.agent->server_ok());
    b.ping_ok = false;
    // Polls at 30 and 60 fail; the contact at 0 holds until 75.
    for (int t = 5; t <= 70; t += 5) {
        b.clock.advance(5);
        b.agent->turn();
        EXPECT_TRUE(b.agent->server_ok()) << "at " << t;
    }
    b.clock.advance(5);
    b.agent->turn();
    EXPECT_FALSE(b.agent->server_ok());
}

TEST(TrayLoop, WithoutTheFolderNothingTouchesTheServer) {
    Bench b(json::object(), false);
    b.ping_ok = true;
    b.make();
    b.run_for(120);
    EXPECT_EQ(b.passes, 0);
    EXPECT_EQ(b.pings, 0);
    EXPECT_TRUE(b.reports.empty());
    EXPECT_FALSE(b.agent->server_ok());
    EXPECT_GT(b.net_probes, 0);
}

TEST(TrayLoop, ReflectsAnotherProcessSyncingWithinOneTurn) {
    Bench b;
    b.make();
    b.agent->turn();  // own pass at 0
    ASSERT_EQ(b.passes, 1);
    SyncState st;
    st.sync_active = b.clock.now();  // the window started a pass
    b.write_state(st);
    b.clock.advance(5);
    b.agent->turn();
    EXPECT_EQ(b.passes, 1);
    EXPECT_EQ(b.agent->shown(), (TrayLook{"sync", "Lumenvale \u2014 syncing\u2026"}));
    EXPECT_EQ(b.agent->last_result(), "Syncing\u2026");

    st.sync_active = 0;
    st.last_ok = false;
    st.last_err = "Your sign-in has expired";
    st.last_sync_ts = b.clock.now();
    b.write_state(st);
    b.clock.advance(5);
    b.agent->turn();
    EXPECT_EQ(b.agent->shown(), (TrayLook{"error", "Lumenvale \u2014 Sign-in expired \u2014 sign out and back in"}));
}

TEST(TrayPass, StatusLineAndIcon) {
    const struct {
        const char* name;
        std::function<void(Bench&, const Store&)> body;
        bool paused;
        std::string result;
        TrayLook look;
    } cases[] = {
        {"in sync",
         [](Bench& b, const Store& s) {
             SyncState st;
             st.last_ok = true;
             st.last_sync_ts = b.clock.now();
             s.save_state(st);
         },
         false, "", {"idle", ""}},
        {"not fully in sync",
         [](Bench& b, const Store& s) {
             SyncState st;
             st.last_ok = false;
             st.last_err = "3 files are not fully in sync";
             st.last_sync_ts = b.clock.now();
             s.save_state(st);
         },
         false, "Not fully in sync \u2014 some files aren't on the server",
         {"error", "Lumenvale \u2014 Not fully in sync \u2014 some files aren't on the server"}},
        {"failure with ransomware stored",
         [](Bench&, const Store& s) {
             SyncState st;
             st.last_ok = false;
             st.last_err = "Ransomware Protection paused this folder";
             s.save_state(st);
             throw std::runtime_error("HTTP 423");
         },
         false, "Paused \u2014 ransomware protection (ask admin)",
         {"error", "Lumenvale \u2014 paused by ransomware protection"}},
        {"other failure",
         [](Bench&, const Store&) { throw std::runtime_error("connection refused by 127.0.0.1"); },
         false, "Problem: connection refused by 127.0.0.1", {"error", "Lumenvale \u2014 sync problem (will retry)"}},
        {"paused during the pass",
         [](Bench& b, const Store&) { b.agent->act_toggle_pause(); }, true, "Up to date",
         {"paused", "Lumenvale \u2014 paused"}},
    };
    for (const auto& c : cases) {
        Bench b;
        b.make();
        b.pass_body = [&](const Store& s) { c.body(b, s); };
        b.agent->sync_once();
        std::string result = c.result;
        TrayLook look = c.look;
        if (result.empty()) {
            result = "Up to date \u00b7 " + local_hours_minutes(b.clock.now());
            look.title = "Lumenvale \u2014 " + result;
        }
        EXPECT_EQ(b.agent->last_result(), result) << c.name;
        EXPECT_EQ(b.agent->shown(), look) << c.name;
        ASSERT_FALSE(b.view.looks.empty()) << c.name;
        EXPECT_EQ(b.view.looks.front(), (TrayLook{"sync", "Lumenvale \u2014 syncing\u2026"})) << c.name;
        EXPECT_FALSE(b.agent->syncing()) << c.name;
    }
}

TEST(TrayPass, NoOverlapWhileOneRuns) {
    Bench b;
    b.make();
    b.pass_body = [&](const Store&) { b.agent->sync_once(); };  // "Sync now" during a pass
    b.agent->sync_once();
    EXPECT_EQ(b.passes, 1);
}

TEST(TrayPass, SelfCheckIsReported) {
    Bench b;
    b.make();
    LAST_SELFCHECK.set("SELFCHECK many uploads");
    b.agent->sync_once();
    EXPECT_EQ(b.reports, std::vector<std::string>{"synccheck"});
    EXPECT_FALSE(LAST_SELFCHECK.get().has_value());
}

TEST(TrayRequests, RelayedAfterAPass) {
    const struct {
        const char* name;
        const char* request;
        bool window;  // the pid file names a live window
        bool screen_file;
        bool update_file;
        std::vector<std::string> checks;
        std::vector<std::string> statuses;  // of a direct install
        std::vector<std::string> reports;
    } cases[] = {
        {"screen", "screen", false, true, false, {}, {}, {}},
        {"checks and screen", "scan, screen,not-allowed", false, true, false, {"scan", "not-allowed"}, {}, {}},
        {"update with the window open", "update", true, false, true, {}, {}, {}},
        {"update with no window: installed directly", "update", false, false, false, {}, {"downloading", "done"}, {"update"}},
    };
    for (const auto& c : cases) {
        Bench b;
        if (c.window) {
            b.home.write(".lumvale-app.pid", std::to_string(::getpid()));
            b.runner.answers["ps"] = "/opt/Lumenvale/Lumenvale";
        }
        b.make();
        REQUESTED_DIAG.set(c.request);
        b.agent->sync_once();
        EXPECT_FALSE(REQUESTED_DIAG.get().has_value()) << c.name;
        EXPECT_EQ(fs::exists(b.paths.screencap_req), c.screen_file) << c.name;
        if (c.screen_file) {
            EXPECT_EQ(b.home.read(".lumvale-screencap.req"), "1") << c.name;
        }
        EXPECT_EQ(fs::exists(b.paths.update_req), c.update_file) << c.name;
        if (c.update_file) {
            EXPECT_EQ(b.home.read(".lumvale-update.req"), "1") << c.name;
        }
        EXPECT_EQ(b.checks, c.checks) << c.name;
        EXPECT_EQ(b.statuses, c.statuses) << c.name;
        EXPECT_EQ(b.reports, c.reports) << c.name;
    }
}

TEST(TrayRequests, AFailedPassLeavesTheRequestWaiting) {
    Bench b;
    b.make();
    REQUESTED_DIAG.set("screen");
    b.pass_body = [](const Store&) { throw std::runtime_error("offline"); };
    b.agent->sync_once();
    EXPECT_EQ(REQUESTED_DIAG.get(), std::optional<std::string>("screen"));
    EXPECT_FALSE(fs::exists(b.paths.screencap_req));
}

TEST(TrayRequests, CommandPollFillsOnlyAnEmptySlot) {
    const struct {
        const char* name;
        std::optional<std::string> waiting;
        json answer;
        std::optional<std::string> slot;
    } cases[] = {
        {"empty slot", std::nullopt, {{"diag_request", "screen"}}, "screen"},
        {"earlier request waits", "net", {{"diag_request", "screen"}}, "net"},
        {"nothing asked", std::nullopt, {{"diag_request", ""}}, std::nullopt},
        {"cut to 200", std::nullopt, {{"diag_request", std::string(300, 'n')}}, std::string(200, 'n')},
    };
    for (const auto& c : cases) {
        Bench b;
        b.ping_ok = true;
        b.ping_answer = c.answer;
        b.make();
        b.agent->act_toggle_pause();  // no pass to consume the slot
        if (c.waiting) REQUESTED_DIAG.set(*c.waiting);
        b.agent->turn();
        EXPECT_EQ(REQUESTED_DIAG.get(), c.slot) << c.name;
    }
}

TEST(TrayMenuActions, BandwidthWritesTheConfiguration) {
    Bench b(json{{"interval", 60}, {"bw_limit_kbps", 610}});
    b.make();
    EXPECT_EQ(b.agent->_cur_bw("up"), 610);
    b.agent->_set_bw(2441, "up");
    const json conf = load_app_conf(b.paths.app_conf);
    EXPECT_EQ(conf["bw_up_limit_kbps"], 2441);
    EXPECT_EQ(conf["interval"], 60);
    EXPECT_EQ(conf["root"], b.root.string());
    EXPECT_EQ(b.agent->_cur_bw("up"), 2441);
    EXPECT_EQ(b.agent->_cur_bw("down"), 610);
    EXPECT_EQ(b.agent->menu_state().bw_up, 2441);
    EXPECT_GT(b.view.refreshes, 0);
}

TEST(TrayMenuActions, PauseAndResume) {
    Bench b;
    b.make();
    b.agent->act_toggle_pause();
    EXPECT_TRUE(b.agent->paused());
    EXPECT_EQ(b.agent->shown(), (TrayLook{"paused", "Lumenvale \u2014 paused"}));
    b.run_for(600);
    EXPECT_EQ(b.passes, 0);
    b.agent->act_toggle_pause();
    EXPECT_FALSE(b.agent->paused());
    EXPECT_EQ(b.passes, 1);  // resuming syncs at once
}

TEST(TrayMenuActions, OpenCommands) {
    Bench b;
    b.make();
    b.agent->act_open_folder();
    b.agent->act_open_portal();
    b.agent->act_open_app();
    const std::vector<std::vector<std::string>> want = {
        {"xdg-open", b.root.string()},
        {"xdg-open", "http://127.0.0.1:9/portal"},
        {(b.home.path() / "no-such-exe").string()},
    };
    EXPECT_EQ(b.runner.spawned, want);
}

TEST(TrayMenuActions, QuitStopsTheIcon) {
    Bench b;
    b.make();
    b.agent->act_quit();
    EXPECT_EQ(b.view.stops, 1);
}

TEST(TraySelfRestart, RestartsOnlyWhenTheExecutableWasReplaced) {
    const struct {
        const char* name;
        bool frozen;
        bool launch_agent;
        bool replace;
        int spawns;
        int exits;
    } cases[] = {
        {"replaced", true, false, true, 1, 1},
        {"replaced, login item restarts it", true, true, true, 0, 1},
        {"unchanged", true, false, false, 0, 0},
        {"development build", false, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        Bench b;
        b.home.write("bin/Lumenvale", "build one");
        const fs::path exe = b.home.path() / "bin" / "Lumenvale";
        if (c.launch_agent) b.home.write("Library/LaunchAgents/x.sync.plist", "<plist/>");
        b.paths.launch_agent = b.home.path() / "Library/LaunchAgents/x.sync.plist";
        b.make(c.frozen, exe);
        b.agent->turn();  // remembers the inode
        if (c.replace) {
            b.home.write("bin/Lumenvale.new", "build two");
            fs::rename(b.home.path() / "bin" / "Lumenvale.new", exe);
        }
        b.clock.advance(5);
        b.agent->turn();
        EXPECT_EQ(static_cast<int>(b.runner.spawned.size()), c.spawns) << c.name;
        if (c.spawns) {
            EXPECT_EQ(b.runner.spawned[0], (std::vector<std::string>{"/bin/bash", "-c", respawn_script(4242, exe)}))
                << c.name;
        }
        EXPECT_EQ(static_cast<int>(b.exits.size()), c.exits) << c.name;
        EXPECT_EQ(b.view.stops, c.exits) << c.name;
    }
}
