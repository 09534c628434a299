#include "app/login_item.h"

namespace lumvale::login_item {

int SystemCommandRunner::run(const std::vector<std::string>&, double) { return -1; }
bool SystemCommandRunner::start(const std::vector<std::string>&) { return false; }
int RecordingCommandRunner::run(const std::vector<std::string>& argv, double) {
    std::lock_guard lock(mutex_);
    calls_.push_back({false, argv});
    return status ? status(argv) : 0;
}
bool RecordingCommandRunner::start(const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex_);
    calls_.push_back({true, argv});
    return start_ok;
}
std::vector<RecordingCommandRunner::Call> RecordingCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
void RecordingCommandRunner::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}
LoginItemEnv current_env(const std::filesystem::path& root) {
    LoginItemEnv env;
    env.root = root;
    return env;
}
bool xdg_desktop_present() { return false; }
std::vector<std::string> tray_command(const LoginItemEnv& env) { return {env.exe.string(), "--tray"}; }
std::vector<std::string> background_command(const LoginItemEnv& env) {
    return {env.exe.string(), "--background-sync", env.root.string()};
}
std::filesystem::path launch_agent_path(const LoginItemEnv& env) {
    return env.home / "Library" / "LaunchAgents" / (env.app_id + ".sync.plist");
}
std::filesystem::path mac_log_file(const LoginItemEnv& env) { return env.home / "Library" / "Logs" / "Lumenvale" / "tray.log"; }
std::filesystem::path autostart_desktop_path(const LoginItemEnv& env) {
    return env.xdg_config / "autostart" / (env.app_id + ".desktop");
}
std::string launch_agent_plist(const LoginItemEnv&) { return {}; }
std::string autostart_desktop_entry(const LoginItemEnv&) { return {}; }
std::string windows_command_line(const std::vector<std::string>&) { return {}; }
std::string desktop_exec_quote(const std::string& arg) { return arg; }
std::string crontab_line(const LoginItemEnv&) { return {}; }
std::vector<Notice> install_autostart(const LoginItemEnv&) { return {}; }
void remove_autostart(const LoginItemEnv&) {}
bool autostart_enabled(const LoginItemEnv&) { return false; }
ToggleOutcome toggle_autostart(const LoginItemEnv&, bool) { return {}; }

}  // namespace lumvale::login_item
