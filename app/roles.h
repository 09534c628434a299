// Which of its three roles the Lumenvale executable runs, from its
// arguments. A switch counts wherever it stands among the arguments.
//
//   Lumenvale --background-sync [root]   one headless sync pass, then exit
//   Lumenvale --tray                     the tray agent
//   Lumenvale                            the desktop window
//
// With both switches the one-shot sync wins.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumvale {

inline constexpr const char* BACKGROUND_SYNC_SWITCH = "--background-sync";
inline constexpr const char* TRAY_SWITCH = "--tray";

enum class ProcessRole { BackgroundSync, Tray, Window };

// `args` is the whole command line, program name first.
ProcessRole choose_role(const std::vector<std::string>& args);

// The root of a one-shot sync: the argument right after --background-sync
// when there is one, it is not empty and it is not itself a switch
// ("--..."); otherwise the configuration's `root`. "" when neither is set.
std::string background_sync_root(const std::vector<std::string>& args, const nlohmann::json& conf);

}  // namespace lumvale
