// Everything the update feature takes from its surroundings, in one value:
// the home files, the running build, the settings, where downloads go, how helper programs are started and how the process ends
// after handing over. The process's own is built once; tests build theirs
// with a scratch home, a scratch install folder and a command runner that
// records or runs what would be launched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/conf/home_paths.h"
#include "base/clock.h"
#include "engine/api.h"
#include "update/safe_unpack.h"
#include "update/update_settings.h"

namespace lumvale {

// How the update feature starts other programs.
struct UpdateCommands {
    // Starts argv so that it outlives this process: its own session, output
    // to the null device (on Windows with the creation flags given). True
    // once started.
    std::function<bool(const std::vector<std::string>& argv, unsigned creation_flags)> launch;
    // Runs argv to its end; true when it exits with status 0.
    std::function<bool(const std::vector<std::string>& argv)> run;
};

// The real one: platform::launch_detached and a run without time limit.
UpdateCommands system_update_commands();

// Windows' DETACHED_PROCESS creation flag, given to the script launch there.
inline constexpr unsigned DETACHED_PROCESS_FLAG = 8;

struct UpdateEnv {
    HomePaths paths;
    std::filesystem::path app_conf;        // where the sync root is read
    bool frozen = false;                   // FROZEN
    std::string app_version;               // APP_VERSION
    std::optional<std::string> platform;   // `_platform_key()`
    UpdateSettings settings;
    std::filesystem::path executable;      // the running executable
    std::filesystem::path temp_dir;        // downloads and script folders
    ApiTimeouts timeouts;
    UnpackLimits limits;
    UpdateCommands runner;
    // Ends the process after the script was started: waits 1 s, then exits
    // with status 0 without running exit handlers.
    std::function<void()> end_process;
    Clock* clock = nullptr;                // wall time of staged_at and transfer ages
};

// `_platform_key`: "mac", "windows", "linux", or nothing elsewhere.
std::optional<std::string> _platform_key();

// The update scripts' "updater.log": ~/Library/Logs/Lumenvale/updater.log on
// macOS, ~/.local/state/lumenvale/logs/updater.log elsewhere.
std::filesystem::path updater_log_path(const std::filesystem::path& home, const std::string& platform);

// This process's surroundings, built on first use.
const UpdateEnv& process_update_env();

// A process's surroundings for a given home folder (tests): FROZEN on, the
// process's platform and executable, temporary files in the system's
// temporary folder, real commands. Settings from the process's environment.
UpdateEnv update_env_for_home(const std::filesystem::path& home);

}  // namespace lumvale
