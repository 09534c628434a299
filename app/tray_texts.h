// What the tray agent shows: the texts of its messages, icon titles and
// menu, the status line, the icon a folder's status calls for, the period
// of its own syncs and the bandwidth caps of its menu. Plain functions of
// their inputs, so the rules are tested without a tray.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/store.h"

namespace lumvale {

// Printed by `Lumenvale --tray` before any icon exists.
inline constexpr const char* TRAY_NOT_SET_UP_LINE = "Lumenvale is not set up yet \u2014 run the Lumenvale app first.";
inline constexpr const char* TRAY_ALREADY_RUNNING_LINE = "Lumenvale tray is already running \u2014 nothing to do.";
// Two lines: the tray needs both a system tray and image support.
inline constexpr const char* TRAY_NO_FACILITY_LINES =
    "Lumenvale tray: no system tray (QSystemTrayIcon) or image support (Qt PNG plugin) is available.\n"
    "Install a tray host (for example trayer or tint2) and Qt 6 with its image plugins (qt6-base-dev, "
    "qt6-image-formats-plugins), then start Lumenvale --tray again.";

// Icon keys.
inline constexpr const char* ICON_IDLE = "idle";
inline constexpr const char* ICON_SYNC = "sync";
inline constexpr const char* ICON_PAUSED = "paused";
inline constexpr const char* ICON_ERROR = "error";

// Titles (tooltips) and first menu lines.
inline constexpr const char* TRAY_TITLE = "Lumenvale";
inline constexpr const char* TITLE_PREFIX = "Lumenvale \u2014 ";
inline constexpr const char* TITLE_SYNCING = "Lumenvale \u2014 syncing\u2026";
inline constexpr const char* TITLE_PAUSED = "Lumenvale \u2014 paused";
inline constexpr const char* TITLE_RANSOMWARE = "Lumenvale \u2014 paused by ransomware protection";
inline constexpr const char* TITLE_SYNC_PROBLEM = "Lumenvale \u2014 sync problem (will retry)";
inline constexpr const char* NOT_SYNCED_YET = "Not synced yet";
inline constexpr const char* RESULT_SYNCING = "Syncing\u2026";
inline constexpr const char* RESULT_RANSOMWARE = "Paused \u2014 ransomware protection (ask admin)";

// Menu items.
inline constexpr const char* ITEM_SYNC_NOW = "Sync now";
inline constexpr const char* ITEM_OPEN_FOLDER = "Open Lumenvale folder";
inline constexpr const char* ITEM_OPEN_APP = "Open Lumenvale app";
inline constexpr const char* ITEM_OPEN_PORTAL = "Open web portal";
inline constexpr const char* ITEM_SEND_DIAGNOSTICS = "Send Diagnostics to Support";
inline constexpr const char* ITEM_PAUSE = "Pause syncing";
inline constexpr const char* ITEM_RESUME = "Resume syncing";
inline constexpr const char* ITEM_QUIT = "Quit Lumenvale";

// The state shown on the icon: its key and its title.
struct TrayLook {
    std::string key;
    std::string title;
    bool operator==(const TrayLook&) const = default;
};

// The local time of day of an epoch time as "%H:%M".
std::string local_hours_minutes(double epoch_seconds);

// `_synced_line`: the status line of a folder's status. `stored_last_err`
// is asked only when the status itself carries no error text (it reads the
// folder's state); `time_text` prints the last sync time (local "%H:%M"
// when empty).
std::string _synced_line(const SyncStatus& status, const std::function<std::string()>& stored_last_err,
                         const std::function<std::string(double)>& time_text = {});

// The icon for a status whose last pass has ended: "idle" in sync, else "error".
std::string status_icon_key(const SyncStatus& status);

// What reflecting another process's status changes: the first menu line
// and the look; nothing for a folder never synced.
struct Reflection {
    std::string result;
    TrayLook look;
    bool operator==(const Reflection&) const = default;
};
std::optional<Reflection> reflect_status(const SyncStatus& status, const std::string& line);

// What a failed pass of the agent shows, from the stored `last_err` and the
// failure's text.
Reflection failed_pass_view(const std::string& stored_last_err, const std::string& failure_text);

// Seconds between the agent's own syncs: `interval` (absent, 0, null or not
// a number counts as 300), at least 60.
double tray_period(const nlohmann::json& conf);

// `_cur_bw`: the cap in KiB/s of direction "up" or "down".
long long _cur_bw(const nlohmann::json& conf, const std::string& direction);
// The configuration key of a direction's cap.
std::string bw_key(const std::string& direction);

// Texts that follow the agent's state.
std::string bw_item_text(const std::string& direction, long long kbps);  // "Limit upload  (5 Mbps)"
std::string pause_item_text(bool paused);
std::string internet_item_text(bool ok);
std::string server_item_text(bool ok);
std::string version_item_text();
std::string install_item_text(const std::string& staged_version);

}  // namespace lumvale
