// The operator's requests answered by the real Lumenvale processes: the
// window (Qt's offscreen platform) sends a picture of itself for "screen"
// and its live heartbeat; the tray runs the allow-listed checks of a
// request once each, refuses the rest and signals the window for "screen".
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/conf/app_conf.h"
#include "base/json_file.h"
#include "diag/base64.h"
#include "diag/log_decode.h"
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

struct Computer {
    const DevServer& server;
    TestDir home;
    fs::path root = home.path() / "Lumenvale";
    fs::path logs = home.path() / ".local" / "state" / "lumenvale" / "logs";
    std::string device;
    pid_t pid = -1;

    explicit Computer(const DevServer& s) : server(s) {
        write_json_file(root / ".lumvale" / "config.json", json{{"server", server.url()}, {"token", server.user_token()}},
                        2);
        home.write("Lumenvale/Team/hello.txt", "hello\n");
        save_app_conf({{"root", root.string()}, {"interval", 300}}, home.path() / ".lumvale-app.json");
        for (const auto& d : json::parse(server.admin({"list-devices"}))) {
            if (d["machine_id"] == DevServer::USER_MACHINE) device = std::to_string(d["id"].get<long long>());
        }
    }
    ~Computer() { stop(); }

    void start(std::vector<std::string> args) {
        args.insert(args.begin(), LUMVALE_APP_EXE);
        std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""},         {"QT_QPA_PLATFORM", "offscreen"},
                                                  {"LUMVALE_LOG_LEVEL", "WARNING"}};
        pid = spawn_process(args, env, home.path() / "process");
        ASSERT_GT(pid, 0);
    }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::vector<json> reports(const std::string& reason = "") const {
        std::vector<json> out;
        for (const auto& r : json::parse(server.admin({"show-reports", "--device", device, "--full", "--limit", "200"}))) {
            if (reason.empty() || r["reason"] == reason) out.push_back(r);
        }
        return out;
    }
    // Polls the server every 200 ms for at most `seconds`: the wait is for
    // another process to get somewhere.
    template <class F>
    bool wait_for(F done, double seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ::poll(nullptr, 0, 200);
        }
        return true;
    }
    std::string log_text(const std::string& role) const {
        return decode_log_file(logs / ("lumvale-" + role + ".log"), {});
    }
};

std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

// The tray's way to the window: the request file. (A request on the
// server is delivered to one ping only, and at start the window's account
// query, its sync and its storage refresh all ping; the ping route is
// tested in-process with the other timers held back.)
TEST(OperatorRequests, TheWindowProcessSendsAPictureOfItselfAndItsHeartbeat) {
    DevServer server;
    Computer pc(server);
    pc.start({});
    ASSERT_TRUE(pc.wait_for([&] { return !pc.reports("startup").empty(); }, 60)) << pc.log_text("app");
    std::ofstream(pc.home.path() / ".lumvale-screencap.req") << "1";

    ASSERT_TRUE(pc.wait_for([&] { return !pc.reports("screen").empty(); }, 30)) << pc.log_text("app");
    const json shot = pc.reports("screen")[0];
    EXPECT_EQ(shot["role"], "app");
    ASSERT_EQ(shot["screenshot"], true);
    const auto png = base64_decode(shot["body"]["screenshot"].get<std::string>());
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    const std::uint32_t w = be32(*png, 16), h = be32(*png, 20);
    EXPECT_GE(w, 400u);
    EXPECT_LE(w, 1100u);
    EXPECT_GE(h, 300u);
    std::ofstream("/tmp/lumvale-screen-window-process.png", std::ios::binary) << *png;
    EXPECT_FALSE(fs::exists(pc.home.path() / ".lumvale-screencap.req"));

    // The heartbeat: first 8 s after the view is built.
    ASSERT_TRUE(pc.wait_for([&] { return !pc.reports("live").empty(); }, 40)) << pc.log_text("app");
    pc.stop();
    const std::string log = pc.log_text("app");
    for (const char* line : {" INFO  screen: signal file seen \u2014 capturing\n", " INFO  screen: capturing app window\n",
                             " INFO  screen: captured ", " INFO  screen: uploaded (screenshot=yes)\n"}) {
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    }
}

TEST(OperatorRequests, TheTrayRunsEachAllowedCheckOnceAndRefusesTheRest) {
    DevServer server;
    Computer pc(server);
    server.admin({"request-diag", "--device", pc.device, "--request", "disk,bogus;rm -rf ~,disk, screen ,../x,DISK"});
    pc.start({"--tray"});

    // The agent's first pass sees the request; the check reports after it.
    ASSERT_TRUE(pc.wait_for([&] { return !pc.reports("req:disk").empty(); }, 60)) << pc.log_text("tray");
    ASSERT_TRUE(pc.wait_for([&] { return fs::exists(pc.home.path() / ".lumvale-screencap.req"); }, 30));
    pc.stop();
    std::vector<std::string> reasons;
    for (const auto& r : pc.reports()) reasons.push_back(r["reason"]);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "req:disk"), 1) << ::testing::PrintToString(reasons);
    for (const auto& r : reasons) {
        EXPECT_TRUE(r == "req:disk" || r == "startup" || r == "live") << r;
    }
    EXPECT_EQ(pc.home.read(".lumvale-screencap.req"), "1");
    const std::string log = pc.log_text("tray");
    EXPECT_TRUE(contains(log, "REQDIAG[disk] result:\ndisk for '" + pc.root.string() + "': free=")) << log;
    std::size_t runs = 0;
    for (auto at = log.find("REQDIAG[disk]"); at != std::string::npos; at = log.find("REQDIAG[disk]", at + 1)) ++runs;
    EXPECT_EQ(runs, 1u) << "listed twice, run once\n" << log;
    for (const char* refused : {"'bogus;rm -rf ~'", "'../x'", "'DISK'"}) {
        EXPECT_TRUE(contains(log, std::string(" ERROR remote diag: unknown/blocked check ") + refused +
                                      " (allowed: selfcheck,scan,state,config,disk,errors,largest,pending)\n"))
            << refused << "\n" << log;
    }
    EXPECT_TRUE(contains(log, " INFO  screen: request seen \u2014 signalled the app to capture\n")) << log;
}
