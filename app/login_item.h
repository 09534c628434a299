// Start at login: the item that keeps the tray agent (or, without a tray, a
// one-shot sync every 5 minutes) running after the user logs in.
//
//   macOS    ~/Library/LaunchAgents/<APP_ID>.sync.plist, (re)loaded with launchctl
//   Windows  the scheduled task "Lumenvale Sync" (schtasks)
//   Linux    with a desktop session and a tray: an XDG autostart entry
//            $XDG_CONFIG_HOME/autostart/<APP_ID>.desktop that starts the tray
//            agent; without one (no XDG_CURRENT_DESKTOP/DESKTOP_SESSION and
//            no DISPLAY/WAYLAND_DISPLAY), or without a tray, the crontab line
//            to add by hand is shown and nothing is installed.
//
// Every outside command goes through a CommandRunner, so the macOS and
// Windows steps run (recorded) on any system. The application keeps no flag
// of its own: autostart_enabled always asks the system.
//
// Ending the tray agents touches only this user's agents of this executable:
// on Linux through platform::end_own_processes; on macOS
// `pkill -U <uid> -f -- ^<exe> --tray`; on Windows taskkill filtered on this
// user name, the image name and "--tray" on the command line. A bare
// `pkill -f -- --tray` would end other users' agents and unrelated programs.
//
// Runs on whichever thread calls it (the sign-out runs it in the background);
// no Qt.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumvale::login_item {

enum class Platform { mac, windows, linux };

// Runs outside programs. The real one waits for `run` (its exit status, -1
// when it could not be started or ran past `timeout_seconds`) and detaches
// `start`.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual int run(const std::vector<std::string>& argv, double timeout_seconds = 30) = 0;
    virtual bool start(const std::vector<std::string>& argv) = 0;
};

class SystemCommandRunner final : public CommandRunner {
public:
    int run(const std::vector<std::string>& argv, double timeout_seconds = 30) override;
    bool start(const std::vector<std::string>& argv) override;
};

// Records every command; `run` answers from `status` (0 when empty),
// `start` from `start_ok`. Thread-safe.
class RecordingCommandRunner final : public CommandRunner {
public:
    struct Call {
        bool detached = false;  // start() rather than run()
        std::vector<std::string> argv;
        bool operator==(const Call&) const = default;
    };
    std::function<int(const std::vector<std::string>&)> status;
    bool start_ok = true;

    int run(const std::vector<std::string>& argv, double timeout_seconds = 30) override;
    bool start(const std::vector<std::string>& argv) override;
    std::vector<Call> calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Everything the login item depends on.
struct LoginItemEnv {
    Platform platform = Platform::linux;
    std::filesystem::path home;
    std::filesystem::path xdg_config;  // $XDG_CONFIG_HOME, else home/.config
    bool tray_available = true;
    bool desktop_session = true;       // Linux: an XDG desktop is present
    std::filesystem::path exe;         // this executable
    std::filesystem::path root;        // the sync root (for the one-shot command)
    std::string app_id;                // reverse-DNS id, e.g. "com.lumenvale.app"
    std::string uid;                   // macOS pkill -U
    std::string user;                  // Windows taskkill USERNAME filter
    std::shared_ptr<CommandRunner> runner;
    // Ends this user's tray agents on Linux; empty = platform::end_own_processes.
    std::function<void()> end_linux_tray;
};

// This computer, this user, this executable, for `root`. Without a toolkit
// to ask, a tray is assumed in the shipped build and in a desktop session;
// the window, which can ask Qt, should set tray_available itself.
LoginItemEnv current_env(const std::filesystem::path& root);
// Whether a desktop session is present, from the environment variables above.
bool xdg_desktop_present();

// {exe, "--tray"} and {exe, "--background-sync", root}
std::vector<std::string> tray_command(const LoginItemEnv& env);
std::vector<std::string> background_command(const LoginItemEnv& env);

// Where each platform's item lives.
std::filesystem::path launch_agent_path(const LoginItemEnv& env);   // ~/Library/LaunchAgents/<id>.sync.plist
std::filesystem::path mac_log_file(const LoginItemEnv& env);        // ~/Library/Logs/Lumenvale/tray.log
std::filesystem::path autostart_desktop_path(const LoginItemEnv& env);  // <xdg_config>/autostart/<id>.desktop
inline constexpr const char* TASK_NAME = "Lumenvale Sync";

// The texts of the item files and command lines.
std::string launch_agent_plist(const LoginItemEnv& env);
std::string autostart_desktop_entry(const LoginItemEnv& env);
// Arguments joined by blanks; one holding a blank in double quotes.
std::string windows_command_line(const std::vector<std::string>& argv);
// One argument as the Exec key of a desktop entry takes it.
std::string desktop_exec_quote(const std::string& arg);
// "*/5 * * * * <exe> --background-sync \"<root>\""
std::string crontab_line(const LoginItemEnv& env);

// A message box to show, titled APP_NAME.
struct Notice {
    bool error = false;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// Installs the item, starts the tray agent when there is one, and gives
// the boxes to show ("Done — …", the crontab line, or "Could not set up
// auto-start: …"). Never throws.
std::vector<Notice> install_autostart(const LoginItemEnv& env);

// Removes the item and ends this user's tray agents. Best effort, never throws.
void remove_autostart(const LoginItemEnv& env);

// Whether the item is installed: the plist, the task (schtasks /Query),
// the autostart entry. False on any failure and where nothing is installed.
bool autostart_enabled(const LoginItemEnv& env);

// The Settings switch flipped to `on`: the boxes to show in order, then the
// switch's state, always autostart_enabled() afterwards.
struct ToggleOutcome {
    std::vector<Notice> notices;
    bool switch_on = false;
};
ToggleOutcome toggle_autostart(const LoginItemEnv& env, bool on);

}  // namespace lumvale::login_item
