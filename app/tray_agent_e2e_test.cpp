// The tray agent against the reference server: its own pass, the
// operator's requests relayed after it, and `Lumenvale --tray` as real
// processes holding (and losing) the one-agent-per-user lock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/conf/app_conf.h"
#include "app/tray_agent.h"
#include "app/tray_texts.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "engine/operator_slots.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

#ifndef LUMVALE_APP_EXE
#error "LUMVALE_APP_EXE names the built Lumenvale executable"
#endif

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A computer linked to the server's normal user.
struct Computer {
    TestDir home;
    HomePaths paths = home_paths_in(home.path());
    fs::path root = home.path() / "Lumenvale";

    explicit Computer(const DevServer& server) {
        write_json_file(root / ".lumvale" / "config.json",
                        json{{"server", server.url()}, {"token", server.user_token()}}, 2);
        home.write("Lumenvale/Team/hello.txt", "hello from the tray\n");
        save_app_conf({{"root", root.string()}}, paths.app_conf);
        REQUESTED_DIAG.take();
    }
    ~Computer() { REQUESTED_DIAG.take(); }

    std::map<std::string, std::string> env() const {
        return {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"LUMVALE_LOG_LEVEL", "WARNING"}};
    }
};

long long device_id(const DevServer& server) {
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    return api.ping()["device"]["id"].get<long long>();
}

bool server_has(const DevServer& server, const std::string& path) {
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    const json manifest = api.manifest();
    for (const auto& f : manifest["files"])
        if (f["path"] == path && !f.value("deleted", false)) return true;
    return false;
}

// The agent as `Lumenvale --tray` builds it, with reports recorded instead of sent.
struct Agent {
    FakeClock clock;
    TrayUpdateHooks update;
    std::vector<std::string> statuses;
    std::vector<std::string> reports;
    std::vector<std::string> checks;
    std::unique_ptr<TrayAgent> agent;

    explicit Agent(const Computer& pc) {
        update.report_status = [this](const std::string& s) { statuses.push_back(s); };
        TrayAgentOptions o;
        o.paths = pc.paths;
        o.clock = &clock;
        o.update = &update;
        o.services.send_diagnostics = [this](const std::string& reason) {
            reports.push_back(reason);
            return true;
        };
        o.services.run_diag_check = [this](const std::string& name) { checks.push_back(name); };
        o.services.start_thread = [](std::function<void()> w) {
            w();
            return true;
        };
        agent = std::make_unique<TrayAgent>(load_app_conf(pc.paths.app_conf), o);
    }
};

// Waits for another process to write the lock file (not a clock: the
// child's start-up), at most 30 seconds.
bool lock_names(const fs::path& lock, pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(lock);
        std::string text;
        std::getline(in, text);
        if (text == std::to_string(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(TrayAgentE2E, APassFromTheTray) {
    DevServer server;
    Computer pc(server);
    Agent a(pc);
    a.agent->sync_once();
    EXPECT_TRUE(server_has(server, "Team/hello.txt"));
    EXPECT_EQ(a.agent->last_result().rfind("Up to date \u00b7 ", 0), 0u) << a.agent->last_result();
    EXPECT_EQ(a.agent->shown().key, "idle");
    EXPECT_TRUE(a.reports.empty());
}

TEST(TrayAgentE2E, OperatorRequestsAfterThePass) {
    DevServer server;
    const long long device = device_id(server);
    const struct {
        const char* name;
        const char* request;
        bool screen_file;
        std::vector<std::string> statuses;
        std::vector<std::string> reports;
        std::vector<std::string> checks;
    } cases[] = {
        {"screen", "screen", true, {}, {}, {}},
        // No window runs: the agent installs directly; nothing is staged and
        // no update feature is wired here, so it reports and finds nothing.
        {"update with no window", "update", false, {"downloading", "done"}, {"update"}, {}},
        {"checks and a screen", "scan,screen,bogus", true, {}, {}, {"scan", "bogus"}},
    };
    for (const auto& c : cases) {
        Computer pc(server);
        Agent a(pc);
        server.admin({"request-diag", "--device", std::to_string(device), "--request", c.request});
        a.agent->sync_once();
        EXPECT_EQ(fs::exists(pc.paths.screencap_req), c.screen_file) << c.name;
        EXPECT_FALSE(fs::exists(pc.paths.update_req)) << c.name;
        EXPECT_EQ(a.statuses, c.statuses) << c.name;
        EXPECT_EQ(a.reports, c.reports) << c.name;
        EXPECT_EQ(a.checks, c.checks) << c.name;
        EXPECT_FALSE(REQUESTED_DIAG.get().has_value()) << c.name;
    }
}

TEST(TrayAgentE2E, CommandPollPicksUpARequestBetweenPasses) {
    DevServer server;
    Computer pc(server);
    Agent a(pc);
    const std::string device = std::to_string(device_id(server));
    a.agent->act_toggle_pause();  // no pass of its own
    server.admin({"request-diag", "--device", device, "--request", "screen"});
    a.agent->turn();
    EXPECT_TRUE(a.agent->server_ok());
    EXPECT_EQ(REQUESTED_DIAG.get(), std::optional<std::string>("screen"));

    // A later request while that one waits is dropped; the next poll is 30 s on.
    server.admin({"request-diag", "--device", device, "--request", "net"});
    a.clock.advance(25);
    a.agent->turn();
    EXPECT_NE(server.admin({"list-devices"}).find("\"net\""), std::string::npos) << "polled before 30 s";
    a.clock.advance(5);
    a.agent->turn();
    EXPECT_EQ(REQUESTED_DIAG.get(), std::optional<std::string>("screen"));
    EXPECT_EQ(server.admin({"list-devices"}).find("\"net\""), std::string::npos) << "the poll did not ask";
}

TEST(TrayAgentProcess, ASecondAgentExitsAndAKilledAgentsLockIsTakenOver) {
    if (!LUMVALE_APP_HAS_GUI) GTEST_SKIP() << "this Lumenvale is built without Qt";
    DevServer server;
    Computer pc(server);
    pid_t first = spawn_process({LUMVALE_APP_EXE, "--tray"}, pc.env(), pc.home.path() / "first");
    ASSERT_TRUE(lock_names(pc.paths.tray_lock, first));

    ProcessResult second = run_process({LUMVALE_APP_EXE, "--tray"}, pc.env(), 60);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, std::string(TRAY_ALREADY_RUNNING_LINE) + "\n");
    EXPECT_EQ(::kill(first, 0), 0) << "the running agent was touched";
    EXPECT_TRUE(lock_names(pc.paths.tray_lock, first));

    ::kill(first, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(first, &st, 0), first);
    pid_t third = spawn_process({LUMVALE_APP_EXE, "--tray"}, pc.env(), pc.home.path() / "third");
    EXPECT_TRUE(lock_names(pc.paths.tray_lock, third));
    EXPECT_EQ(::waitpid(third, &st, WNOHANG), 0) << "the new agent did not keep running";
    ::kill(third, SIGTERM);
    ::waitpid(third, &st, 0);
}

TEST(TrayAgentProcess, NotSetUp) {
    if (!LUMVALE_APP_HAS_GUI) GTEST_SKIP() << "this Lumenvale is built without Qt";
    TestDir home;
    ProcessResult o = run_process({LUMVALE_APP_EXE, "--tray"},
                                  {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}, 60);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, std::string(TRAY_NOT_SET_UP_LINE) + "\n");
    EXPECT_FALSE(fs::exists(home.path() / ".lumvale-tray.lock"));
}
