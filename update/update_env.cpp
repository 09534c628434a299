/*
 * Gathers what the update feature needs from its surroundings into one UpdateEnv value.
 * update_env_for_home fills it for a given home folder, and process_update_env starts from that
 * result, replaces the parts that must come from the running process, and keeps it for the life of
 * the process.
 */
#include "update/update_env.h"

#include <cstdlib>
#include <thread>

#include "app/conf/build_settings.h"
#include "diag/log_paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace lumvale {

UpdateCommands system_update_commands() {
    return UpdateCommands{
        .launch = [](const std::vector<std::string>& argv, unsigned) { return platform::launch_detached(argv); },
        .run = [](const std::vector<std::string>& argv) {
            // Unpacking a large build may take a while; a day bounds a hung tool.
            return platform::run_capture(argv, 86400.0).has_value();
        },
    };
}

std::optional<std::string> _platform_key() {
#if defined(__APPLE__)
    return "mac";
#elif defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#else
    return std::nullopt;
#endif
}

fs::path updater_log_path(const fs::path& home, const std::string& platform) {
    if (platform == "mac") return home / "Library" / "Logs" / "Lumenvale" / "updater.log";
    return home / ".local" / "state" / "lumenvale" / "logs" / "updater.log";
}

UpdateEnv update_env_for_home(const fs::path& home) {
    UpdateEnv env;
    env.paths = home_paths_in(home);
    env.app_conf = env.paths.app_conf;
    env.frozen = true;
    env.app_version = APP_VERSION;
    env.platform = _platform_key();
    env.settings = update_settings();
    env.executable = platform::current_executable();
    std::error_code ec;
    env.temp_dir = fs::temp_directory_path(ec);
    // The error_code overload does not throw; on failure it gives an empty path, so a fixed folder
    // stands in.
    if (ec) env.temp_dir = "/tmp";
    env.runner = system_update_commands();
    env.end_process = [] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Static destructors are skipped too, so nothing may rely on them for cleanup or flushing.
        std::_Exit(0);
    };
    env.clock = &system_clock();
    return env;
}

const UpdateEnv& process_update_env() {
    static const UpdateEnv env = [] {
        UpdateEnv e = update_env_for_home(user_home_dir());
        // app_conf was copied out of the earlier paths, so it has to be set again whenever paths
        // is replaced.
        e.paths = home_paths();
        e.app_conf = e.paths.app_conf;
        e.frozen = FROZEN;
        return e;
    }();
    return env;
}

}  // namespace lumvale
