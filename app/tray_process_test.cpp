// Finding and closing the window, by the exact commands each system runs,
// and the command that restarts the agent onto a replaced executable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "app/tray_process.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// Records every command; answers from a table by the command's first words.
class RecordingRunner final : public CommandRunner {
public:
    std::map<std::string, std::optional<std::string>> answers;  // key: argv joined by " "
    std::vector<Argv> captured;
    std::vector<Argv> spawned;

    std::optional<std::string> capture(const Argv& argv, double) override {
        captured.push_back(argv);
        std::string key;
        for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
        auto it = answers.find(key);
        return it == answers.end() ? std::nullopt : it->second;
    }
    bool spawn(const Argv& argv) override {
        spawned.push_back(argv);
        return true;
    }
};

struct Signals {
    std::vector<std::string> sent;
    std::map<long, int> alive_for;  // checks a pid stays alive after SIGTERM; -1 forever
    bool terminated = false;
    double slept = 0;
    ProcessSignals hooks() {
        ProcessSignals s;
        s.alive = [this](long pid) {
            auto it = alive_for.find(pid);
            if (it == alive_for.end()) return false;
            if (!terminated || it->second < 0) return true;
            return it->second-- > 0;
        };
        s.terminate = [this](long pid) {
            terminated = true;
            sent.push_back("TERM " + std::to_string(pid));
        };
        s.kill = [this](long pid) { sent.push_back("KILL " + std::to_string(pid)); };
        s.sleep = [this](double sec) { slept += sec; };
        return s;
    }
};

}  // namespace

TEST(TrayAppIsRunning, PidFileAndCommandLine) {
    const struct {
        const char* name;
        HostOs os;
        const char* pidfile;  // null: missing
        bool alive;
        std::optional<std::string> answer;  // of the system's command
        bool running;
        Argv command;  // what was asked, empty: nothing
    } cases[] = {
        {"missing file", HostOs::posix, nullptr, true, "x", false, {}},
        {"not a number", HostOs::posix, "abc", true, "/opt/Lumenvale", false, {}},
        {"empty file counts as 0", HostOs::posix, "", true, "/opt/Lumenvale", false, {}},
        {"zero", HostOs::posix, "0", true, "/opt/Lumenvale", false, {}},
        {"own id", HostOs::posix, "4242", true, "/opt/Lumenvale", false, {}},
        {"dead process", HostOs::posix, "77", false, "/opt/Lumenvale", false, {}},
        {"live window", HostOs::posix, "77", true, "/opt/Lumenvale/Lumenvale", true, {"ps", "-p", "77", "-o", "command="}},
        {"development window", HostOs::macos, "77", true, "python3 lumvale_app.py", true, {"ps", "-p", "77", "-o", "command="}},
        {"reused id of another program", HostOs::posix, "77", true, "/usr/bin/vim", false, {"ps", "-p", "77", "-o", "command="}},
        {"ps fails", HostOs::posix, "77", true, std::nullopt, false, {"ps", "-p", "77", "-o", "command="}},
        {"windows: listed", HostOs::windows, "77", false, "Lumenvale.exe   77 Console", true, {"tasklist", "/FI", "PID eq 77"}},
        {"windows: not listed", HostOs::windows, "77", false, "INFO: No tasks are running", false, {"tasklist", "/FI", "PID eq 77"}},
    };
    for (const auto& c : cases) {
        TestDir home;
        if (c.pidfile) home.write(".lumvale-app.pid", c.pidfile);
        RecordingRunner runner;
        if (!c.command.empty()) {
            std::string key;
            for (const auto& a : c.command) key += (key.empty() ? "" : " ") + a;
            runner.answers[key] = c.answer;
        }
        Signals sig;
        if (c.alive) sig.alive_for[77] = -1;
        ProcessContext ctx{c.os, home.path() / ".lumvale-app.pid", 4242, "/opt/Lumenvale/Lumenvale", &runner, sig.hooks()};
        EXPECT_EQ(_app_is_running(ctx), c.running) << c.name;
        EXPECT_EQ(runner.captured, c.command.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.command}) << c.name;
        EXPECT_TRUE(sig.sent.empty()) << c.name;
    }
}

TEST(TrayKillGuiInstances, WindowsCommands) {
    TestDir home;
    home.write(".lumvale-app.pid", "77");
    RecordingRunner runner;
    ProcessContext ctx{HostOs::windows, home.path() / ".lumvale-app.pid", 4242, "C:/Lumenvale/Lumenvale.exe", &runner, {}};
    _kill_gui_instances(ctx);
    const std::vector<Argv> want = {
        {"taskkill", "/F", "/PID", "77"},
        {"taskkill", "/F", "/IM", "Lumenvale.exe", "/FI", "PID ne 4242"},
    };
    EXPECT_EQ(runner.captured, want);

    // The agent's own id in the pid file: only the sweep, which spares the agent.
    home.write(".lumvale-app.pid", "4242");
    RecordingRunner own;
    ctx.runner = &own;
    _kill_gui_instances(ctx);
    EXPECT_EQ(own.captured, (std::vector<Argv>{{"taskkill", "/F", "/IM", "Lumenvale.exe", "/FI", "PID ne 4242"}}));
}

TEST(TrayKillGuiInstances, WindowOnPosixGetsTermThenKill) {
    const struct {
        const char* name;
        const char* command_line;
        int alive_checks;  // after SIGTERM; -1: ignores it
        std::vector<std::string> sent;
        double slept;
    } cases[] = {
        {"ends at once", "/opt/Lumenvale", 0, {"TERM 77"}, 0.1},
        {"ends after 5 checks", "/opt/Lumenvale", 5, {"TERM 77"}, 0.6},
        {"ignores SIGTERM", "/opt/Lumenvale", -1, {"TERM 77", "KILL 77"}, 1.5},
        {"reused id is left alone", "/usr/bin/vim", -1, {}, 0},
    };
    for (const auto& c : cases) {
        TestDir home;
        home.write(".lumvale-app.pid", "77");
        RecordingRunner runner;
        runner.answers["ps -p 77 -o command="] = c.command_line;
        runner.answers["pgrep -U " + std::to_string(::getuid()) + " -f /opt/Lumenvale"] = "77\n4242\n91\n";
        Signals sig;
        sig.alive_for[77] = c.alive_checks;
        // macOS: the same pid path, then the sweep by pgrep (no /proc there).
        ProcessContext ctx{HostOs::macos, home.path() / ".lumvale-app.pid", 4242, "/opt/Lumenvale", &runner, sig.hooks()};
        _kill_gui_instances(ctx);
        std::vector<std::string> want = c.sent;
        want.push_back("TERM 77");  // the sweep lists it again; signalling a gone process is harmless
        want.push_back("TERM 91");
        EXPECT_EQ(sig.sent, want) << c.name;
        EXPECT_NEAR(sig.slept, c.slept, 1e-9) << c.name;
        EXPECT_EQ(runner.captured.back(), (Argv{"pgrep", "-U", std::to_string(::getuid()), "-f", "/opt/Lumenvale"}))
            << c.name;
    }
}

TEST(TrayKillGuiInstances, LinuxSweepEndsOnlyThisExecutablesProcesses) {
    // Two copies of the shell under different files: only the processes of
    // "our" executable with a role switch are ended.
    TestDir dir;
    const fs::path ours = dir.path() / "Lumenvale";
    const fs::path other = dir.path() / "other";
    fs::copy_file("/bin/sh", ours);
    fs::copy_file("/bin/sh", other);
    auto start = [](const fs::path& exe, const char* arg) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "-c", "while :; do sleep 1; done", arg, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    pid_t sync_role = start(ours, "--background-sync");
    pid_t unrelated = start(other, "--background-sync");
    pid_t no_switch = start(ours, "--keep");
    // Each child has become its program once /proc names it.
    auto running = [](pid_t pid, const fs::path& exe) {
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) return true;
            ::usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(running(sync_role, ours) && running(unrelated, other) && running(no_switch, ours));
    ProcessContext ctx{HostOs::posix, dir.path() / "none.pid", static_cast<long>(::getpid()), ours, nullptr, {}};
    _kill_gui_instances(ctx);
    int st = 0;
    EXPECT_EQ(::waitpid(sync_role, &st, 0), sync_role);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(::waitpid(unrelated, &st, WNOHANG), 0) << "another program's process was signalled";
    EXPECT_EQ(::waitpid(no_switch, &st, WNOHANG), 0);
    ::kill(unrelated, SIGKILL);
    ::kill(no_switch, SIGKILL);
    ::waitpid(unrelated, &st, 0);
    ::waitpid(no_switch, &st, 0);
}

TEST(TrayRespawn, ScriptWaitsThenStartsTheAgent) {
    EXPECT_EQ(respawn_script(4242, "/opt/Lumen vale/Lumenvale"),
              "for i in $(seq 1 20); do kill -0 4242 2>/dev/null || break; sleep 0.3; done; "
              "exec '/opt/Lumen vale/Lumenvale' --tray");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("$(rm -rf x)"), "'$(rm -rf x)'");
}

TEST(TrayRespawn, ScriptRunsInBash) {
    // The quoting holds in a real shell: a path with a quote and a "$(...)"
    // reaches the program as one literal argument.
    TestDir dir;
    const fs::path exe = dir.path() / "it's $(x)";
    dir.write("it's $(x)", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$1\" > \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    auto out = system_command_runner().capture({"/bin/bash", "-c", respawn_script(999999, exe)}, 20);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(dir.read("ran"), exe.string() + "\n--tray\n");
}

TEST(TrayExeInode, ChangesWhenTheFileIsReplaced) {
    TestDir dir;
    const fs::path exe = dir.write("Lumenvale", "one");
    auto first = file_inode(exe);
    ASSERT_TRUE(first.has_value());
    const fs::path next = dir.write("Lumenvale.new", "two");
    fs::rename(next, exe);
    auto second = file_inode(exe);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(file_inode(dir.path() / "missing").has_value());
}
