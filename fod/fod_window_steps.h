// The main window's two start-up steps for files on demand. Each runs once,
// a few seconds after the window shows, on the window's thread. Files on
// demand is off unless the folder's config.json says "fod_windows" or
// "fod_macos" true, and no failure gets out: a machine that cannot run it
// behaves as if it were off.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fod/fod_start.h"

namespace lumvale::fod {

inline constexpr const char* SWITCH_WINDOWS = "fod_windows";
inline constexpr const char* SWITCH_MACOS = "fod_macos";

// What the steps need from the window; every member is required.
struct FodStepEnv {
    std::string platform;                         // platform_name() in the window
    std::function<nlohmann::json()> load_conf;    // the folder's config.json
    std::function<StartedLayer()> start_windows;  // start_windows_syncroot(store, root)
    std::function<std::shared_ptr<FileProviderHost>()> enable_macos;  // macfp::enable(store, ...)
    std::function<void(const std::string& line)> log_line;  // the window's activity log
};

// True only when the switch is a JSON true.
bool switch_on(const nlohmann::json& conf, const char* key);

// Windows only: with "fod_windows" true, starts the sync root, logs
// "Files-On-Demand: Cloud Filter sync root registered" and gives it to keep.
// Any failure (reading the configuration included) logs "Files-On-Demand
// unavailable: <kind>('<message>')"; a failure while logging is ignored.
StartedLayer _maybe_enable_windows_fod(const FodStepEnv& env);

// macOS only: with "fod_macos" true, enables the host and domain and, when a
// host came back, logs "Files-On-Demand: File Provider domain registered".
// Failures are ignored without a message.
std::shared_ptr<FileProviderHost> _maybe_enable_macos_fod(const FodStepEnv& env);

}  // namespace lumvale::fod
