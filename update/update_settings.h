// The update feature's settings, each with its environment variable, read
// once per process, and the two decisions made from them alone: whether
// automatic updates are on, and whether the clock is inside the hours a
// long-ignored update may be forced.
//
//   LUMVALE_UPDATE_FORCE_AFTER    force_after_secs     86400
//   LUMVALE_UPDATE_WINDOW_START   force_window_start   2   (local hour)
//   LUMVALE_UPDATE_WINDOW_END     force_window_end     6   (not included)
//   LUMVALE_UPDATE_COUNTDOWN      countdown_secs       600
//   LUMVALE_UPDATE_DEFER          defer_secs           3600
//   LUMVALE_UPDATE_NODEFER_AFTER  no_defer_after_secs  86400
//   LUMVALE_UPDATE_PUBKEY         pubkey               the built-in key
//   LUMVALE_NO_AUTOUPDATE         no_autoupdate        any non-empty value
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

// The release-signing key built into this executable (a build setting;
// empty unless the release packaging sets one).
extern const char* const UPDATE_PUBKEY_BUILTIN;

struct UpdateSettings {
    std::int64_t force_after_secs = 86400;     // UPDATE_FORCE_AFTER_SECS
    int force_window_start = 2;                // UPDATE_FORCE_WINDOW_START
    int force_window_end = 6;                  // UPDATE_FORCE_WINDOW_END
    std::int64_t countdown_secs = 600;         // UPDATE_FORCE_COUNTDOWN_SECS
    std::int64_t defer_secs = 3600;            // UPDATE_DEFER_SECS
    std::int64_t no_defer_after_secs = 86400;  // UPDATE_NO_DEFER_AFTER_SECS
    std::string pubkey;                        // UPDATE_PUBKEY, base64 of 32 bytes
    bool no_autoupdate = false;                // LUMVALE_NO_AUTOUPDATE set
};

// Looks up one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// The settings from `env`. A number that is empty or does not parse as a
// decimal whole number keeps its default; when either window hour does not
// parse, both go back to 2 and 6. The key is trimmed of blanks; unset or
// blank, it is `builtin_pubkey`.
UpdateSettings parse_update_settings(const EnvLookup& env, std::string_view builtin_pubkey = UPDATE_PUBKEY_BUILTIN);

// This process's settings, read from its environment on first use.
const UpdateSettings& update_settings();

// A decimal whole number with optional sign and blanks around it.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// `_autoupdate_enabled`: off when LUMVALE_NO_AUTOUPDATE is set; otherwise the
// configuration's `auto_update`, true when absent or not a boolean.
bool _autoupdate_enabled(const UpdateSettings& settings, const nlohmann::json& app_conf);
// The same for this process (its settings and ~/.lumvale-app.json).
bool _autoupdate_enabled();

// `_in_update_force_window` for a local hour 0-23: start == end is always
// inside; start < end is [start, end); otherwise the window crosses midnight.
bool _in_update_force_window(int hour, const UpdateSettings& settings);
// The same for the local clock now.
bool _in_update_force_window();

}  // namespace lumvale
