// Where each process's log file lives, and which one is this process's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumvale {

// File name pattern of a role's log: lumvale-app.log, lumvale-tray.log, lumvale-sync.log.
inline constexpr const char* LOG_PATH_PATTERN = "lumvale-%s.log";
inline constexpr const char* LOG_ROLES[] = {"app", "tray", "sync"};

// The user's home folder: $HOME (%USERPROFILE% on Windows), else the
// account's home from the user database.
std::filesystem::path user_home_dir();

// The per-user log folder, created with its parents; the system's temporary
// folder when it cannot be created. Linux: ~/.local/state/lumenvale/logs;
// macOS: ~/Library/Logs/Lumenvale; Windows: %LOCALAPPDATA%\Lumenvale\logs
// (the home folder standing in for an unset LOCALAPPDATA).
std::filesystem::path _diag_dir(const std::filesystem::path& home = user_home_dir());

// "sync" when the arguments hold --background-sync (with or without --tray),
// else "tray" with --tray, else "app"; as app/roles.h chooses the role.
// `args` is the whole command line, program name included.
std::string _diag_role(const std::vector<std::string>& args);

// "lumvale-<role>.log".
std::string log_file_name(const std::string& role);

}  // namespace lumvale
