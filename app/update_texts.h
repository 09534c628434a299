// The words and small rules of the window's update feature: banner
// messages, countdown lines, the forced-install window, the Settings
// check's status lines. Pure functions, so every text is tested as users
// read it.
#pragma once

#include <optional>
#include <string>

namespace lumvale {

// Whether local hour `hour` (0..23) is inside [start, end); the window may
// cross midnight; start == end means always.
bool in_force_window(int hour, int start, int end);

// The calm banner's message for a staged `version`.
enum class ReadyKind { ready, past_deadline, postponed };
std::string ready_message(ReadyKind kind, const std::string& version);

// "m:ss" of a countdown.
std::string countdown_clock(int remaining_secs);
// The forced countdown's message with `remaining_secs` left.
std::string forced_countdown_message(int remaining_secs, bool later_offered);
// `defer_secs` as whole minutes, halves to the even neighbour, at least 1.
int defer_minutes(double defer_secs);
std::string postponed_for_message(double defer_secs);
// The operator push's notice with `remaining_secs` left (> 0).
std::string push_countdown_message(int remaining_secs);

// The banner message's wrap width for a banner `width` pixels wide: room is
// kept for the glyph and margins (66), the install button (its width + 8,
// 190 when unknown: < 0) and a shown "Later" (its width + 10; < 0: hidden).
// None while the banner is not laid out (1 px or less).
std::optional<int> banner_wrap_width(int width, int install_width, int later_width);

// Settings check: a status line and its colour (a palette constant).
struct UpdateStatusLine {
    std::string text;
    std::string colour;
};
// The line of a check phase; none for a phase it does not know.
std::optional<UpdateStatusLine> check_phase_line(const std::string& phase, const std::string& version);

inline constexpr const char* UPDATE_INSTALL_NOW_LABEL = "Install now";
inline constexpr const char* UPDATE_INSTALLING_LABEL = "Installing…";
inline constexpr const char* UPDATING_NOW_TEXT = "Updating now — reloading the app…";
inline constexpr const char* INSTALLING_UPDATE_TEXT = "Installing update — the app will reload in a moment…";
inline constexpr const char* PUSH_RELOADING_NOW_TEXT = "Installing app — reloading now…";
inline constexpr const char* CHECKING_TEXT = "Checking for updates…";
inline constexpr const char* FROM_SOURCE_TEXT = "Updates apply to the installed app only — you're running from source.";
inline constexpr const char* CHECK_HUNG_TEXT = "The update server isn't responding right now — please try again shortly.";
inline constexpr const char* CHECK_FAILED_TEXT = "Couldn't check for updates — check your connection and try again.";
std::string update_ready_click_line(const std::string& version);
std::string latest_version_line(const std::string& app_version);

}  // namespace lumvale
