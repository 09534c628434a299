// The texts of the main view: button labels, section titles, the account
// line of the journal and the auto-sync line under the action row.
#pragma once

#include <fmt/printf.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/choices.h"

namespace lumvale {

inline constexpr const char* SYNC_NOW_LABEL = "⟳  Sync now";
inline constexpr const char* OPEN_FOLDER_LABEL = "Open folder";
inline constexpr const char* FOLDERS_LABEL = "Folders";
inline constexpr const char* FREE_SPACE_LABEL = "Free up space";
inline constexpr const char* FILES_ON_DEMAND_LABEL = "Files on demand";
inline constexpr const char* PAUSE_LABEL = "Pause";
inline constexpr const char* RESUME_LABEL = "Resume";
inline constexpr const char* SETTINGS_LABEL = "⚙  Settings";
inline constexpr const char* STORAGE_TITLE = "STORAGE";
inline constexpr const char* RECENT_ACTIVITY_TITLE = "RECENT ACTIVITY";
inline constexpr const char* STARTING_HEADLINE = "Starting…";
inline constexpr const char* NO_USAGE_YET = "—";
inline constexpr const char* INTERNET_NAME = "Internet";
inline constexpr const char* SERVER_NAME = "Server";
inline constexpr const char* LIGHT_GLYPH = "●";
inline constexpr const char* UPDATE_GLYPH = "⬆";
inline constexpr const char* UPDATE_LATER_LABEL = "Later";
inline constexpr const char* UPDATE_INSTALL_LABEL = "Install and reload app";

// The journal's information event of a fresh link.
inline std::string connected_as_line(const std::string& username) {
    return fmt::sprintf("Connected as %s", username);
}

inline constexpr int DEFAULT_INTERVAL = 300;

// The configured seconds between automatic syncs: `interval` when it is a
// number, else 300.
inline long long configured_interval(const nlohmann::json& conf) {
    if (conf.is_object()) {
        const auto it = conf.find("interval");
        if (it != conf.end() && it->is_number()) return it->get<long long>();
    }
    return DEFAULT_INTERVAL;
}

// The INTERVAL_CHOICES label of an interval; "5 min" for one not in the table.
inline std::string interval_label(long long seconds) {
    for (const auto& c : INTERVAL_CHOICES) {
        if (c.value == seconds) return c.label;
    }
    return "5 min";
}

// The line under the action row that tells whether and how often the view
// syncs on its own.
inline std::string autosync_line(const nlohmann::json& conf) {
    const long long interval = configured_interval(conf);
    if (interval == 0) return "Automatic sync is off (manual only)";
    return fmt::sprintf("Syncing automatically · every %s", interval_label(interval));
}

}  // namespace lumvale
