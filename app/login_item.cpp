/*
 * Builds and runs the steps that register, remove and query a start-at-login item on macOS,
 * Windows and Linux. A LoginItemEnv is filled once, then passed by const reference through
 * everything else, so paths, item texts and commands all derive from the same values. Installing
 * writes the item first and only then starts the tray agent; removing takes the item away first
 * and then ends running agents. Failures inside the helpers travel as exceptions up to the
 * install, remove and query functions, which turn them into a notice, a log line or false. No
 * installed state is remembered here, so a toggle ends by asking the system again.
 */
#include "app/login_item.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "app/conf/build_settings.h"
#include "base/atomic_write.h"
#include "base/errors.h"
#include "diag/log.h"
#include "platform/own_processes.h"
#include "platform/process.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children
// inherit the full environment, PATH and HOME included.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace lumvale::login_item {
namespace {

constexpr const char* DONE_TRAY =
    "Done — the Lumenvale icon now lives next to your clock and keeps this folder synced in the background, "
    "starting automatically at login.";
constexpr const char* DONE_PERIODIC = "Done — your folder now syncs in the background every 5 minutes.";
constexpr const char* TURNED_OFF =
    "Lumenvale will no longer start automatically at login, and background syncing has been stopped on this "
    "computer. Your files stay safe on the server and in the web portal. Turn it back on any time.";
// A printf-style pattern, so it has to be filled with fmt::sprintf; fmt::format would leave the %s
// as it is.
constexpr const char* FAILED = "Could not set up auto-start: %s";

// Covers element text only, the one place the plist puts values, so quotes stay as they are.
// Working on one input character at a time keeps the "&" of a fresh entity from being escaped
// again: "A&B<" gives "A&amp;B&lt;".
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The value escapes of a desktop entry string, applied after Exec quoting.
std::string desktop_value_escape(const std::string& s) {
    // Each backslash that Exec quoting added is doubled here, so that undoing the value escapes
    // gives the quoted form back: \$ is stored as \\$.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A literal text inside a POSIX extended regular expression (pkill -f).
std::string ere_escape(const std::string& s) {
    // Without this a dot in the path would match any character. "/opt/app.v2" becomes
    // "/opt/app\.v2".
    std::string out;
    for (char c : s) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The program's file name; Windows paths may come with either separator.
std::string image_name(const fs::path& exe) {
    // Searched as text because fs::path takes a backslash for an ordinary character outside
    // Windows. "C:\Apps\tray.exe" gives "tray.exe"; a name without a separator comes back whole.
    const std::string s = exe.string();
    const auto cut = s.find_last_of("/\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

// An environment built by hand may leave the runner null; it then gets the real one, so the result
// is never null.
std::shared_ptr<CommandRunner> runner_of(const LoginItemEnv& env) {
    if (env.runner) return env.runner;
    return std::make_shared<SystemCommandRunner>();
}

// An unset variable and an empty one look the same to callers, which is what their fallbacks rely
// on. It also keeps a null pointer from reaching std::string.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A folder that cannot be made throws before launchctl is called, so an item that is already
// loaded stays loaded.
void write_launch_agent(const LoginItemEnv& env, CommandRunner& runner) {
    const fs::path plist = launch_agent_path(env);
    std::error_code ec;
    fs::create_directories(mac_log_file(env).parent_path(), ec);
    if (ec) throw IoError(fmt::format("cannot create {}: {}", mac_log_file(env).parent_path().string(), ec.message()));
    fs::create_directories(plist.parent_path(), ec);
    if (ec) throw IoError(fmt::format("cannot create {}: {}", plist.parent_path().string(), ec.message()));
    atomic_write(plist, launch_agent_plist(env));
    // Reloading makes a changed item take effect now; an item that was not
    // loaded makes unload fail, which is fine.
    runner.run({"launchctl", "unload", plist.string()});
    // The plist sets RunAtLoad, so loading starts the program at once and not just at the next
    // login.
    runner.run({"launchctl", "load", plist.string()});
}

void create_task(const LoginItemEnv& env, CommandRunner& runner) {
    // /F replaces a task of the same name without asking, so installing over an existing item
    // works and no prompt waits for an answer.
    std::vector<std::string> argv = {"schtasks", "/Create", "/F"};
    if (env.tray_available) {
        argv.insert(argv.end(), {"/SC", "ONLOGON"});
    } else {
        argv.insert(argv.end(), {"/SC", "MINUTE", "/MO", "5"});
    }
    const auto command = env.tray_available ? tray_command(env) : background_command(env);
    argv.insert(argv.end(), {"/TN", TASK_NAME, "/TR", windows_command_line(command)});
    const int status = runner.run(argv);
    // Also reached with -1, when schtasks could not be started. install_autostart catches this and
    // shows it as an error notice.
    if (status != 0) throw std::runtime_error(fmt::format("schtasks exited with status {}", status));
}

void write_desktop_entry(const LoginItemEnv& env) {
    const fs::path file = autostart_desktop_path(env);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw IoError(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
    atomic_write(file, autostart_desktop_entry(env));
}

// Whether the XDG autostart entry would run at login: present, and neither
// hidden nor switched off by the desktop's own settings page.
bool desktop_entry_active(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    bool in_entry = false;
    bool seen_entry = false;
    while (std::getline(in, line)) {
        // getline removes only the newline, so a file with CRLF endings would otherwise fail the
        // exact comparisons below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as a desktop action, may hold keys of the same name; only lines
            // under [Desktop Entry] count.
            in_entry = line == "[Desktop Entry]";
            seen_entry = seen_entry || in_entry;
            continue;
        }
        if (!in_entry) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    // A file that can be read but has no [Desktop Entry] group, an empty one for example, counts
    // as not active.
    return seen_entry;
}

// Exit statuses are ignored, since pkill also reports failure when nothing matched, a normal
// outcome here. The ( |$) at the end of the macOS pattern makes --tray a whole word: "--tray" and
// "--tray x" match, "--traylog" does not.
void end_tray_agents(const LoginItemEnv& env, CommandRunner& runner) {
    switch (env.platform) {
        case Platform::mac:
            // Only this user's agents of this executable: a bare "--tray"
            // match would reach other users and other programs.
            runner.run({"pkill", "-U", env.uid, "-f", "--", "^" + ere_escape(env.exe.string()) + " --tray( |$)"});
            break;
        case Platform::windows:
            runner.run({"taskkill", "/F", "/FI", "USERNAME eq " + env.user, "/FI",
                        "IMAGENAME eq " + image_name(env.exe), "/FI", "COMMANDLINE eq *--tray*"});
            break;
        case Platform::linux:
            // A set hook replaces the real ending of processes altogether, so a caller can go
            // through removal without touching a running agent.
            if (env.end_linux_tray) {
                env.end_linux_tray();
            } else {
                platform::end_own_processes(env.exe, "--tray");
            }
            break;
    }
}

}  // namespace

// ---- Running commands ------------------------------------------------------

int SystemCommandRunner::run(const std::vector<std::string>& argv, double timeout_seconds) {
    // An empty list has no program name, and args[0] would be the null terminator.
    if (argv.empty()) return -1;
#ifdef _WIN32
    (void)timeout_seconds;
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    return static_cast<int>(::_spawnvp(_P_WAIT, args[0], args.data()));
#else
    // These pointers borrow the strings in argv, which outlive the spawn. The cast is there
    // because posix_spawnp takes char* const[], though it does not change the text.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter is of no use to anyone here.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The p variant looks the program up in PATH, so bare names such as "launchctl" work. Errors
    // come back as the return value, not through errno.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // A steady clock keeps the timeout right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline
        // between polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // An interrupted call is tried again; with any other error there is no child left to wait
        // for.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The blocking waitpid after the kill has collected the child, so no zombie stays
            // behind in a long-running process.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit status and reports -1, like one that never started. A
    // normal exit with 3 gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

bool SystemCommandRunner::start(const std::vector<std::string>& argv) { return platform::launch_detached(argv); }

int RecordingCommandRunner::run(const std::vector<std::string>& argv, double) {
    // Copied under the lock but called after it is released, so an answer function may itself call
    // calls() or clear(); the mutex is not recursive and would deadlock otherwise.
    std::function<int(const std::vector<std::string>&)> answer;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({false, argv});
        answer = status;
    }
    return answer ? answer(argv) : 0;
}

bool RecordingCommandRunner::start(const std::vector<std::string>& argv) {
    // Nothing is launched; the command is only noted as detached.
    std::lock_guard lock(mutex_);
    calls_.push_back({true, argv});
    return start_ok;
}

std::vector<RecordingCommandRunner::Call> RecordingCommandRunner::calls() const {
    // Gives a copy, so the caller can go through it while other threads keep recording.
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingCommandRunner::clear() {
    // Only the recorded commands go; status and start_ok keep their settings.
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// ---- The environment ---------------------------------------------------------

bool xdg_desktop_present() {
    // One non-empty variable is enough, so a plain window manager that sets just DISPLAY counts as
    // a desktop session.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!env_text(name).empty()) return true;
    return false;
}

LoginItemEnv current_env(const fs::path& root) {
    LoginItemEnv env;
#if defined(__APPLE__)
    env.platform = Platform::mac;
#elif defined(_WIN32)
    env.platform = Platform::windows;
#else
    env.platform = Platform::linux;
#endif
    std::string home = env_text("HOME");
#ifdef _WIN32
    if (home.empty()) home = env_text("USERPROFILE");
    env.user = env_text("USERNAME");
#else
    if (home.empty()) {
        // The account database stands in when HOME is unset. The record belongs to the C library
        // and may be overwritten by a later call, so its text is copied.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    env.uid = std::to_string(::getuid());
    env.user = env_text("USER");
#endif
    env.home = home;
    const std::string xdg = env_text("XDG_CONFIG_HOME");
    // The XDG base directory rules say a relative path is to be ignored, so "conf" falls back to
    // ~/.config just as an empty value does.
    env.xdg_config = !xdg.empty() && fs::path(xdg).is_absolute() ? fs::path(xdg) : env.home / ".config";
    // The XDG variables mean something only on Linux; elsewhere this is true, which in turn makes
    // tray_available true below.
    env.desktop_session = env.platform != Platform::linux || xdg_desktop_present();
    // Without a toolkit to ask, a desktop session is taken to have a tray;
    // the window knows better and overrides this.
    env.tray_available = FROZEN || env.desktop_session;
    env.exe = platform::current_executable();
    env.root = root;
    env.app_id = APP_ID;
    env.runner = std::make_shared<SystemCommandRunner>();
    return env;
}

// Arguments are kept as a plain list without quoting. Each consumer adds its own: XML escapes,
// Exec quoting, Windows quotes, or none when the list goes to a runner.
std::vector<std::string> tray_command(const LoginItemEnv& env) { return {env.exe.string(), "--tray"}; }

std::vector<std::string> background_command(const LoginItemEnv& env) {
    return {env.exe.string(), "--background-sync", env.root.string()};
}

fs::path launch_agent_path(const LoginItemEnv& env) {
    // The name without ".plist" equals the Label written by launch_agent_plist; change both
    // together.
    return env.home / "Library" / "LaunchAgents" / (env.app_id + ".sync.plist");
}

fs::path mac_log_file(const LoginItemEnv& env) { return env.home / "Library" / "Logs" / "Lumenvale" / "tray.log"; }

fs::path autostart_desktop_path(const LoginItemEnv& env) {
    return env.xdg_config / "autostart" / (env.app_id + ".desktop");
}

// ---- Texts -------------------------------------------------------------------

std::string launch_agent_plist(const LoginItemEnv& env) {
    const auto command = env.tray_available ? tray_command(env) : background_command(env);
    const std::string log_file = xml_escape(mac_log_file(env).string());
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    out += "\t<key>Label</key>\n\t<string>" + xml_escape(env.app_id + ".sync") + "</string>\n";
    out += "\t<key>ProgramArguments</key>\n\t<array>\n";
    // One string element per argument, so blanks in a path need no quoting, only XML escapes.
    for (const auto& a : command) out += "\t\t<string>" + xml_escape(a) + "</string>\n";
    out += "\t</array>\n";
    out += "\t<key>RunAtLoad</key>\n\t<true/>\n";
    out += "\t<key>StandardOutPath</key>\n\t<string>" + log_file + "</string>\n";
    out += "\t<key>StandardErrorPath</key>\n\t<string>" + log_file + "</string>\n";
    if (env.tray_available) {
        // Restarted by the system when it ends with a failure, not on Quit.
        out += "\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n";
    } else {
        // In seconds: 300 is the 5 minutes that DONE_PERIODIC promises. The one-shot command ends
        // after its sync, so it is run on an interval, not kept alive.
        out += "\t<key>StartInterval</key>\n\t<integer>300</integer>\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

// Percent signs are doubled first, quoted or not, because field codes are expanded in both forms.
// "/opt/50%" gives /opt/50%% without quotes; "/opt/My App" only gains the surrounding quotes.
std::string desktop_exec_quote(const std::string& arg) {
    std::string escaped_percent;
    for (char c : arg) {
        escaped_percent += c;
        if (c == '%') escaped_percent += '%';  // "%x" would be a field code
    }
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument has to become "" or it would vanish from the command line.
    if (!arg.empty() && escaped_percent.find_first_of(reserved) == std::string::npos) return escaped_percent;
    std::string out = "\"";
    for (char c : escaped_percent) {
        // These four stay special inside double quotes and need a backslash; the other reserved
        // characters are covered by the quotes alone.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Uses the tray command without checking tray_available, because install_autostart writes the
// entry only when there is a tray. Two layers apply in a fixed order: quoting per argument, then
// value escapes over the joined line. So /opt/a$b becomes "/opt/a\$b" and is stored as
// "/opt/a\\$b".
std::string autostart_desktop_entry(const LoginItemEnv& env) {
    std::string exec;
    for (const auto& a : tray_command(env)) {
        if (!exec.empty()) exec += ' ';
        exec += desktop_exec_quote(a);
    }
    // The whole file is rewritten on each install, so the enabled=true line also undoes an earlier
    // switch-off in the desktop's settings, which desktop_entry_active would report as inactive.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumenvale\n"
           "Comment=Keeps your Lumenvale folder synced in the background\n"
           "Exec=" +
           desktop_value_escape(exec) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out += ' ';
        // {"C:\My App\a.exe", "--tray"} becomes "C:\My App\a.exe" --tray, with quotes around the
        // first part only.
        out += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
    }
    return out;
}

std::string crontab_line(const LoginItemEnv& env) {
    const std::string exe = env.exe.string();
    const std::string quoted_exe = exe.find(' ') != std::string::npos ? "\"" + exe + "\"" : exe;
    return "*/5 * * * * " + quoted_exe + " --background-sync \"" + env.root.string() + "\"";
}

// ---- Installing, removing, asking ------------------------------------------

std::vector<Notice> install_autostart(const LoginItemEnv& env) {
    try {
        auto runner = runner_of(env);
        switch (env.platform) {
            case Platform::mac:
                write_launch_agent(env, *runner);
                break;
            case Platform::windows:
                create_task(env, *runner);
                break;
            case Platform::linux:
                // Leaves before anything is written or started; the line is shown as ordinary
                // information, not as an error.
                if (!env.desktop_session || !env.tray_available)
                    return {Notice{false, "Add this to your crontab:\n" + crontab_line(env)}};
                write_desktop_entry(env);
                break;
        }
        // Without a tray there is no agent to start: the periodic item does the syncing. Linux
        // never gets this far without one.
        if (!env.tray_available) return {Notice{false, DONE_PERIODIC}};
        // A second agent ends itself through its lock, so starting one is safe.
        if (!runner->start(tray_command(env))) log.warning("tray: could not start the agent after enabling start at login");
        // Given even when the start failed, which is only logged: the item is in place and brings
        // the agent up at the next login.
        return {Notice{false, DONE_TRAY}};
    } catch (const std::exception& e) {
        log.warning("autostart: install failed: %s", e.what());
        return {Notice{true, fmt::sprintf(FAILED, e.what())}};
    } catch (...) {
        return {Notice{true, fmt::sprintf(FAILED, "unknown failure")}};
    }
}

void remove_autostart(const LoginItemEnv& env) {
    try {
        auto runner = runner_of(env);
        // Selects the fs::remove that reports instead of throwing, so a file that cannot be
        // removed does not keep the agents from being ended below.
        std::error_code ec;
        switch (env.platform) {
            case Platform::mac:
                // Unload comes before the file is removed, since launchctl finds the item through
                // its plist, and before the agents are ended, since KeepAlive could restart one
                // that a signal stopped.
                runner->run({"launchctl", "unload", launch_agent_path(env).string()});
                fs::remove(launch_agent_path(env), ec);
                break;
            case Platform::windows:
                runner->run({"schtasks", "/Delete", "/F", "/TN", TASK_NAME});
                break;
            case Platform::linux:
                fs::remove(autostart_desktop_path(env), ec);
                break;
        }
        // Agents started directly by install_autostart do not belong to the login item, so
        // removing the item alone would leave them running.
        end_tray_agents(env, *runner);
    } catch (const std::exception& e) {
        log.warning("autostart: remove failed: %s", e.what());
    } catch (...) {
        log.warning("autostart: remove failed: unknown failure");
    }
}

bool autostart_enabled(const LoginItemEnv& env) {
    try {
        std::error_code ec;
        switch (env.platform) {
            case Platform::mac:
                // Looks at the file, not at whether launchd has it loaded; with ec, a lookup error
                // reads as false.
                return fs::exists(launch_agent_path(env), ec);
            case Platform::windows:
                // Any other status means not installed, including -1 when schtasks could not be
                // run.
                return runner_of(env)->run({"schtasks", "/Query", "/TN", TASK_NAME}) == 0;
            case Platform::linux:
                return desktop_entry_active(autostart_desktop_path(env));
        }
    } catch (...) {
    }
    return false;
}

ToggleOutcome toggle_autostart(const LoginItemEnv& env, bool on) {
    ToggleOutcome out;
    if (on) {
        out.notices = install_autostart(env);
    } else {
        remove_autostart(env);
        out.notices.push_back(Notice{false, TURNED_OFF});
    }
    // Read back from the system, not taken from `on`. On Linux without a desktop session,
    // switching on shows the crontab line, installs nothing, and with no entry from before the
    // switch returns to off.
    out.switch_on = autostart_enabled(env);
    return out;
}

}  // namespace lumvale::login_item
