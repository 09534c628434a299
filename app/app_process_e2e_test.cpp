// The Lumenvale executable's roles as real processes against the reference
// server: the one-shot sync with and without a root, both switches together,
// a failing pass, and the start-up crash path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "app/app_shell.h"
#include "app/conf/app_conf.h"
#include "app/messages.h"
#include "app/run_app.h"
#include "base/json_file.h"
#include "diag/log_decode.h"
#include "engine/api.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

#ifndef LUMVALE_APP_EXE
#error "LUMVALE_APP_EXE names the built Lumenvale executable"
#endif

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;  // exit status; -1 when killed or timed out
    std::string out;
    std::string err;
};

// Runs argv with the environment changed (an empty value unsets), capturing
// both output streams; killed after 120 s.
Outcome run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) {
            if (v.empty()) ::unsetenv(k.c_str());
            else ::setenv(k.c_str(), v.c_str(), 1);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    return o;
}

// A computer linked to the server's normal user: a home folder and a sync
// root with config.json (server address and device token) and one file.
struct Computer {
    TestDir home;
    fs::path root = home.path() / "Lumenvale";
    fs::path conf = home.path() / ".lumvale-app.json";
    fs::path logs = home.path() / ".local" / "state" / "lumenvale" / "logs";

    explicit Computer(const DevServer& server) {
        write_json_file(root / ".lumvale" / "config.json",
                        json{{"server", server.url()}, {"token", server.user_token()}}, 2);
        home.write("Lumenvale/hello.txt", "hello from the one-shot sync\n");
    }
    void configure_root() const { save_app_conf({{"root", root.string()}}, conf); }

    // No display of any kind: the one-shot sync must not need one.
    std::map<std::string, std::string> env() const {
        return {{"HOME", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                {"QT_QPA_PLATFORM", ""}, {"LUMVALE_LOG_LEVEL", "WARNING"}};
    }
    Outcome run(std::vector<std::string> args) const {
        args.insert(args.begin(), LUMVALE_APP_EXE);
        return run_process(args, env());
    }
    std::string log_text(const std::string& role) const {
        return decode_log_file(logs / ("lumvale-" + role + ".log"), {});
    }
};

bool server_has(const DevServer& server, const std::string& path) {
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    for (const auto& f : api.manifest()["files"]) {
        if (f["path"] == path && !f.value("deleted", false)) return true;
    }
    return false;
}

json device_reports(const DevServer& server) {
    for (const auto& d : json::parse(server.admin({"list-devices"}))) {
        if (d["machine_id"] == DevServer::USER_MACHINE)
            return json::parse(server.admin({"show-reports", "--device", std::to_string(d["id"].get<long long>())}));
    }
    throw std::runtime_error("the user's device is not listed");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(BackgroundSyncProcess, SyncsTheRootNamedOnTheCommandLine) {
    DevServer server;
    Computer pc(server);
    Outcome o = pc.run({"--background-sync", pc.root.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(server_has(server, "hello.txt"));
    std::string text = pc.log_text("sync");
    EXPECT_TRUE(contains(text, " INFO  Lumenvale 3.17.0 starting  (role=sync, frozen=False)\n")) << text;
    EXPECT_FALSE(fs::exists(pc.conf)) << "the one-shot sync writes no application configuration";
}

TEST(BackgroundSyncProcess, WithoutARootArgumentSyncsTheConfiguredRoot) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    Outcome o = pc.run({"--background-sync"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(server_has(server, "hello.txt"));
}

TEST(BackgroundSyncProcess, WithNoRootAtAllExitsOneAndDoesNothingElse) {
    DevServer server;
    Computer pc(server);
    Outcome o = pc.run({"--background-sync"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_FALSE(server_has(server, "hello.txt"));
    EXPECT_FALSE(fs::exists(pc.conf));
    EXPECT_FALSE(fs::exists(pc.root / ".lumvale" / "state.json"));
    EXPECT_TRUE(contains(pc.log_text("sync"), " INFO  background-sync: no root configured\n"));
}

TEST(BackgroundSyncProcess, BothRoleSwitchesRunTheOneShotSync) {
    for (const auto& args : {std::vector<std::string>{"--tray", "--background-sync"},
                             std::vector<std::string>{"--background-sync", "--tray"}}) {
        DevServer server;
        Computer pc(server);
        pc.configure_root();
        Outcome o = pc.run(args);
        ASSERT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
        EXPECT_TRUE(server_has(server, "hello.txt")) << ::testing::PrintToString(args);
        // The log is named after --tray, as every process with that switch is.
        EXPECT_TRUE(contains(pc.log_text("tray"), "(role=tray, frozen=False)"));
        EXPECT_FALSE(contains(o.err, "tray agent"));
    }
}

TEST(BackgroundSyncProcess, AFailedPassExitsOneWithTheFailureLogged) {
    DevServer server;
    Computer pc(server);
    server.kill();
    Outcome o = pc.run({"--background-sync", pc.root.string()});
    EXPECT_EQ(o.status, 1);
    std::string text = pc.log_text("sync");
    EXPECT_TRUE(contains(text, " ERROR background-sync failed\n")) << text;
    EXPECT_FALSE(contains(text, "FATAL")) << "a failed pass is no start-up crash";
}

TEST(WindowProcess, WithoutADisplayTheStartFailsCleanly) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    Outcome o = pc.run({});
    EXPECT_EQ(o.status, 1) << o.err;
#if LUMVALE_APP_HAS_GUI
    // Qt cannot open a window here: the crash path, not Qt's abort.
    EXPECT_TRUE(contains(o.err, "FATAL: unhandled exception during startup\nstd::runtime_error: no display")) << o.err;
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "crash");
    EXPECT_EQ(reports[0]["role"], "app");
    EXPECT_TRUE(contains(pc.log_text("app"), " ERROR FATAL: unhandled exception during startup\n"));
#else
    EXPECT_TRUE(contains(o.err, NO_TOOLKIT_LINE)) << o.err;
    EXPECT_TRUE(device_reports(server).empty());
#endif
}

TEST(TrayProcess, SaysItIsNotBuiltYet) {
    DevServer server;
    Computer pc(server);
    Outcome o = pc.run({"--tray"});
#if LUMVALE_APP_HAS_GUI
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "the tray agent is not part of this build yet")) << o.err;
    EXPECT_TRUE(contains(pc.log_text("tray"), " WARNING tray: the tray agent is not part of this build yet; exiting\n"));
#else
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(contains(o.err, NO_TOOLKIT_LINE)) << o.err;
#endif
}

namespace {

// A GUI toolkit whose window fails to build; records whether the crash box
// was asked for.
struct FailingShell : AppShell {
    fs::path box_marker;
    bool box_throws = false;
    std::function<void()> failure = [] { throw std::runtime_error("the view could not be built"); };

    bool toolkit_available() const override { return true; }
    std::string toolkit_version() const override { return "Test 1.0"; }
    void set_appearance() override {}
    int window_main(const std::vector<std::string>&) override {
        failure();
        return 0;
    }
    int tray_main(const std::vector<std::string>&) override { return 0; }
    void show_crash_box() override {
        write_json_file(box_marker, json{{"shown", true}});
        if (box_throws) throw std::runtime_error("no toolkit root");
    }
};

// run_app in a child process with this home and display environment.
void run_app_in(const Computer& pc, FailingShell& shell, const std::string& display) {
    ::setenv("HOME", pc.home.path().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    std::exit(run_app({"Lumenvale"}, shell));
}

}  // namespace

TEST(StartupCrash, LoggedReportedAndStatusOneWithoutABoxWhenNoDisplay) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    EXPECT_EXIT(run_app_in(pc, shell, ""), ::testing::ExitedWithCode(1),
                "FATAL: unhandled exception during startup\nstd::runtime_error: the view could not be built");
    EXPECT_FALSE(fs::exists(shell.box_marker));
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "crash");
    EXPECT_EQ(reports[0]["role"], "app");
    std::string text = pc.log_text("app");
    EXPECT_TRUE(contains(text, " ERROR FATAL: unhandled exception during startup\n"
                               "std::runtime_error: the view could not be built\n"))
        << text;
    EXPECT_TRUE(contains(text, " INFO  diagnostics uploaded (reason=crash)\n")) << text;
}

TEST(StartupCrash, TheBoxIsShownWithADisplayAndItsFailureIgnored) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    for (bool box_throws : {false, true}) {
        FailingShell shell;
        shell.box_marker = pc.home.path() / ("box-shown-" + std::to_string(box_throws));
        shell.box_throws = box_throws;
        EXPECT_EXIT(run_app_in(pc, shell, ":99"), ::testing::ExitedWithCode(1), "FATAL");
        EXPECT_TRUE(fs::exists(shell.box_marker)) << "box_throws=" << box_throws;
    }
    EXPECT_EQ(device_reports(server).size(), 2u);
}

TEST(StartupCrash, AnUnlinkedComputerStillExitsOneWithoutReport) {
    DevServer server;
    Computer pc(server);  // no root configured
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    shell.failure = [] { throw 42; };
    EXPECT_EXIT(run_app_in(pc, shell, ""), ::testing::ExitedWithCode(1),
                "FATAL: unhandled exception during startup\nint");
    EXPECT_TRUE(device_reports(server).empty());
}

TEST(StartupCrash, AnExitRequestPassesThroughUnchanged) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    shell.failure = [] { throw ExitRequest(3); };
    EXPECT_EXIT(run_app_in(pc, shell, ":99"), ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(fs::exists(shell.box_marker));
    EXPECT_TRUE(device_reports(server).empty());
    EXPECT_FALSE(contains(pc.log_text("app"), "FATAL"));
}
