#include "app/tray_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/own_processes.h"
#include "platform/pid_file.h"
#include "platform/process.h"

namespace lumvale {

namespace {

class SystemCommandRunner final : public CommandRunner {
public:
    std::optional<std::string> capture(const std::vector<std::string>& argv, double timeout_seconds) override {
        return platform::run_capture(argv, timeout_seconds);
    }
    bool spawn(const std::vector<std::string>& argv) override { return platform::launch_detached(argv); }
};

CommandRunner& runner_of(const ProcessContext& ctx) {
    return ctx.runner ? *ctx.runner : system_command_runner();
}

ProcessSignals signals_of(const ProcessContext& ctx) {
    ProcessSignals s = system_process_signals();
    if (ctx.signals.alive) s.alive = ctx.signals.alive;
    if (ctx.signals.terminate) s.terminate = ctx.signals.terminate;
    if (ctx.signals.kill) s.kill = ctx.signals.kill;
    if (ctx.signals.sleep) s.sleep = ctx.signals.sleep;
    return s;
}

// The window's id from the pid file when it names another process.
std::optional<long> window_pid(const ProcessContext& ctx) {
    auto pid = platform::read_pid_file(ctx.app_pidfile);
    if (!pid || *pid <= 0 || *pid == ctx.self_pid) return std::nullopt;
    return pid;
}

const std::vector<std::string>& window_marks() {
    static const std::vector<std::string> marks{WINDOW_MARK_EXE, WINDOW_MARK_MODULE};
    return marks;
}

void kill_gui_windows(const ProcessContext& ctx) {
    CommandRunner& runner = runner_of(ctx);
    if (auto pid = window_pid(ctx)) runner.capture({"taskkill", "/F", "/PID", std::to_string(*pid)}, 15);
    runner.capture({"taskkill", "/F", "/IM", "Lumenvale.exe", "/FI", fmt::sprintf("PID ne %d", ctx.self_pid)}, 15);
}

void kill_gui_posix(const ProcessContext& ctx) {
    CommandRunner& runner = runner_of(ctx);
    const ProcessSignals sig = signals_of(ctx);
    if (auto pid = window_pid(ctx); pid && _pid_cmd_has(*pid, window_marks(), runner)) {
        sig.terminate(*pid);
        bool gone = false;
        for (int i = 0; i < 15 && !gone; ++i) {
            sig.sleep(0.1);
            gone = !sig.alive(*pid);
        }
        if (!gone) sig.kill(*pid);
    }
    if (ctx.exe.empty()) return;
    if (ctx.os == HostOs::macos) {
        // No /proc there: this user's processes started from the executable's full path.
        auto out = runner.capture({"pgrep", "-U", std::to_string(::getuid()), "-f", ctx.exe.string()}, 10);
        if (!out) return;
        std::size_t start = 0;
        while (start < out->size()) {
            std::size_t end = out->find('\n', start);
            if (end == std::string::npos) end = out->size();
            try {
                const long pid = std::stol(out->substr(start, end - start));
                if (pid > 0 && pid != ctx.self_pid) sig.terminate(pid);
            } catch (...) {
            }
            start = end + 1;
        }
        return;
    }
    // One-shot syncs and any other agent of this executable; the window
    // carries no switch and was handled through its pid file.
    platform::end_own_processes(ctx.exe, "--background-sync", 1.5);
    platform::end_own_processes(ctx.exe, "--tray", 1.5);
}

}  // namespace

HostOs this_host_os() {
#if defined(_WIN32)
    return HostOs::windows;
#elif defined(__APPLE__)
    return HostOs::macos;
#else
    return HostOs::posix;
#endif
}

CommandRunner& system_command_runner() {
    static SystemCommandRunner runner;
    return runner;
}

ProcessSignals system_process_signals() {
    ProcessSignals s;
    s.alive = [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; };
    s.terminate = [](long pid) { ::kill(static_cast<pid_t>(pid), SIGTERM); };
    s.kill = [](long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); };
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return s;
}

bool _pid_cmd_has(long pid, const std::vector<std::string>& marks, CommandRunner& runner) {
    try {
        auto out = runner.capture({"ps", "-p", std::to_string(pid), "-o", "command="}, 5);
        if (!out) return false;
        for (const auto& m : marks)
            if (out->find(m) != std::string::npos) return true;
    } catch (...) {
    }
    return false;
}

bool _app_is_running(const ProcessContext& ctx) {
    try {
        auto pid = window_pid(ctx);
        if (!pid) return false;
        CommandRunner& runner = runner_of(ctx);
        if (ctx.os == HostOs::windows) {
            auto out = runner.capture({"tasklist", "/FI", fmt::sprintf("PID eq %d", *pid)}, 10);
            return out && out->find("Lumenvale") != std::string::npos;
        }
        if (!signals_of(ctx).alive(*pid)) return false;
        return _pid_cmd_has(*pid, window_marks(), runner);
    } catch (...) {
        return false;
    }
}

void _kill_gui_instances(const ProcessContext& ctx) {
    try {
        if (ctx.os == HostOs::windows) {
            kill_gui_windows(ctx);
        } else {
            kill_gui_posix(ctx);
        }
    } catch (...) {
    }
}

std::optional<unsigned long long> file_inode(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned long long>(st.st_ino);
}

std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string respawn_script(long pid, const std::filesystem::path& exe) {
    return fmt::sprintf("for i in $(seq 1 20); do kill -0 %d 2>/dev/null || break; sleep 0.3; done; exec %s --tray",
                        pid, shell_quote(exe.string()));
}

}  // namespace lumvale
