// What the activity history shows: the folder's journal events folded into
// items (runs of identical events drawn as one line), the texts of each row
// and the change signature that decides whether the list is rebuilt.
// Pure functions; the clock's time zone comes in through a formatter.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumvale {

inline constexpr std::size_t HISTORY_SHOWN_MAX = 60;      // items drawn; the rest are counted
inline constexpr std::size_t HISTORY_RUN_FOLD = 4;        // identical events folded from this many
inline constexpr std::size_t HISTORY_FILES_SHOWN_MAX = 400;  // file entries of an opened event

inline constexpr const char* HISTORY_EMPTY_TITLE = "No recent activity.";
inline constexpr const char* HISTORY_EMPTY_SUB = "Sync events from the last 24 hours appear here as your computers sync.";

// Epoch seconds as text in a strftime format; the window uses local time.
using TimeFormatter = std::function<std::string(double epoch, const char* format)>;
std::string local_time_text(double epoch, const char* format);

struct HistoryItem {
    std::string kind;       // "one" (a single event) or "many" (a folded run)
    std::string level;      // "info" when the event had none
    std::string message;    // "" when the event had none
    double ts = 0;          // the event's, or the run's newest
    double oldest_ts = 0;   // the run's oldest; ts for "one"
    int count = 1;          // events in the run
    nlohmann::json files = nlohmann::json::array();  // "one": the event's detail items
    std::vector<double> run_ts;                      // "many": every event's ts, newest first
};

struct HistoryList {
    std::vector<HistoryItem> shown;  // newest first, at most HISTORY_SHOWN_MAX
    std::size_t hidden = 0;          // items beyond those shown
};

// `events` as load_events gives them (oldest first).
HistoryList history_items(const std::vector<nlohmann::json>& events);

// The item's id: its (newest) ts as the journal writes it.
std::string item_id(const HistoryItem& item);
// The toggle key: the id, with "grp:" before it for a folded run, so a run
// and a single event of the same second open separately.
std::string expansion_id(const HistoryItem& item);

// Everything a rebuild depends on; equal signatures need no rebuild.
nlohmann::json history_signature(const HistoryList& list, const std::set<std::string>& expanded, bool card_active);

// "%H:%M:%S" of the (newest) event.
std::string item_time_text(const HistoryItem& item, const TimeFormatter& fmt_time = local_time_text);
// The message; a run reads "message  ·  ×4 (09:01–09:04)".
std::string item_message_text(const HistoryItem& item, const TimeFormatter& fmt_time = local_time_text);
// The row's button: "Show all 4 ▾" / "Hide ▲" for a run, "See 2 files ▾" /
// "Hide files ▲" for an event with files; "" when the row has none.
std::string expand_button_text(const HistoryItem& item, bool expanded);
// "+3 older events — see the web portal for full history"; "" for none.
std::string hidden_line_text(std::size_t hidden);
// The "⚠" marker belongs to errors that speak of ransomware.
bool shows_warning_marker(std::string_view level, std::string_view message);

struct LevelBadge {
    std::string text;        // the level in capitals
    const char* fg;          // text colour
    const char* bg;          // fill
};
// LEVEL_BADGE: info (and unknown levels), ok, warn, error.
LevelBadge level_badge(const std::string& level);

}  // namespace lumvale
