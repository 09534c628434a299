// What the tray agent does to other processes and to itself: tell whether
// the desktop window runs, close it on Quit, and start a new agent when an
// update replaced the executable underneath the running one.
//
// Windows and macOS do this through their own command-line tools; every
// such command goes through a CommandRunner, so each branch builds and is
// tested here by the exact commands it would run. On Linux the sweep of
// leftover processes uses /proc (own_processes.h), which matches only this
// user's processes of this very executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumvale {

// posix: Linux and other systems with /proc.
enum class HostOs { posix, macos, windows };

// The system this build runs on.
HostOs this_host_os();

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv and gives its standard output when it exits with status 0.
    virtual std::optional<std::string> capture(const std::vector<std::string>& argv, double timeout_seconds) = 0;
    // Starts argv detached (own session, output discarded). True once started.
    virtual bool spawn(const std::vector<std::string>& argv) = 0;
};

// The real one (platform/process.h).
CommandRunner& system_command_runner();

// Signals to other processes; the real one calls kill(2). Tests record them.
struct ProcessSignals {
    std::function<bool(long pid)> alive;      // signal 0 succeeds
    std::function<void(long pid)> terminate;  // SIGTERM
    std::function<void(long pid)> kill;       // SIGKILL
    std::function<void(double seconds)> sleep;
};
ProcessSignals system_process_signals();

// The marks of the window's command line: the executable's name and the
// desktop module's name of a development run.
inline constexpr const char* WINDOW_MARK_EXE = "Lumenvale";
inline constexpr const char* WINDOW_MARK_MODULE = "lumvale_app";

// `_pid_cmd_has`: the process's command line (`ps -p PID -o command=`)
// holds one of the marks; any failure gives false.
bool _pid_cmd_has(long pid, const std::vector<std::string>& marks, CommandRunner& runner);

struct ProcessContext {
    HostOs os = this_host_os();
    std::filesystem::path app_pidfile;  // ~/.lumvale-app.pid
    long self_pid = 0;
    std::filesystem::path exe;          // the running executable
    CommandRunner* runner = nullptr;    // system_command_runner() when null
    ProcessSignals signals;             // system_process_signals() when empty
};

// `_app_is_running`: the pid file names a live desktop window other than
// this process.
bool _app_is_running(const ProcessContext& ctx);

// `_kill_gui_instances`: ends the window named by the pid file (SIGTERM,
// up to 15 checks 0.1 s apart, then SIGKILL), then every other process of
// this executable (one-shot syncs, other agents). Never throws.
void _kill_gui_instances(const ProcessContext& ctx);

// The inode of a file; nothing when it cannot be read.
std::optional<unsigned long long> file_inode(const std::filesystem::path& path);

// The shell command that waits (20 checks, 0.3 s apart) for `pid` to end
// and then becomes `exe --tray`; the path is quoted for the shell.
std::string respawn_script(long pid, const std::filesystem::path& exe);

// Quotes a word so a POSIX shell takes it literally.
std::string shell_quote(const std::string& word);

}  // namespace lumvale
