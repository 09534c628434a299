// Which of its three roles the Lumenvale executable runs, from its
// arguments. A switch counts wherever it stands among the arguments.
//
//   Lumenvale --background-sync [root]   one headless sync pass, then exit
//   Lumenvale --tray                     the tray agent
//   Lumenvale                            the desktop window
//
// With both switches the one-shot sync wins. Before any role starts, the
// command line is checked (check_command_line): --help and --version answer
// at once, and an option the executable does not know starts nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumvale {

inline constexpr const char* BACKGROUND_SYNC_SWITCH = "--background-sync";
inline constexpr const char* TRAY_SWITCH = "--tray";

enum class ProcessRole { BackgroundSync, Tray, Window };

inline constexpr const char* HELP_SWITCH = "--help";
inline constexpr const char* VERSION_SWITCH = "--version";

// What the command line asks for before a role is chosen.
enum class LaunchAsk { RunRole, ShowHelp, ShowVersion, UnknownOption };

struct CommandLineCheck {
    LaunchAsk ask = LaunchAsk::RunRole;
    std::string unknown_option;  // the first one, with UnknownOption
};

// Any argument starting with "-" that is none of the switches above (nor
// "-h", nor the "-psn_…" macOS adds when the Finder starts a program) is
// unknown, wherever it stands; that is checked first. Then --help (or -h),
// then --version. A folder named after --background-sync is no option.
CommandLineCheck check_command_line(const std::vector<std::string>& args);

// The answers to --help and --version, and the line for an unknown option.
std::string help_text();
std::string version_line();
std::string unknown_option_line(const std::string& option);

// `args` is the whole command line, program name first.
ProcessRole choose_role(const std::vector<std::string>& args);

// The root of a one-shot sync: the argument right after --background-sync
// when there is one, it is not empty and it is not itself a switch
// ("--..."); otherwise the configuration's `root`. "" when neither is set.
std::string background_sync_root(const std::vector<std::string>& args, const nlohmann::json& conf);

}  // namespace lumvale
