/*
 * Words the update feature's banner and status lines and does the small sums behind them. Each
 * function depends on its arguments alone and keeps no state. The countdown message takes its time
 * from countdown_clock and the postponement message its minutes from defer_minutes, so clamping
 * and rounding each have one place.
 */
#include "app/update_texts.h"

#include <algorithm>
#include <cmath>
#include <fmt/printf.h>

#include "app/palette.h"

namespace lumvale {

bool in_force_window(int hour, int start, int end) {
    if (start == end) return true;
    // The end hour is outside: 2 to 6 takes in 2, 3, 4 and 5.
    if (start < end) return start <= hour && hour < end;
    // With 22 to 5, the hours 23 and 4 are inside, 5 and 12 outside.
    return hour >= start || hour < end;  // crosses midnight
}

std::string ready_message(ReadyKind kind, const std::string& version) {
    switch (kind) {
        case ReadyKind::postponed:
            return fmt::sprintf(
                "Update postponed — version %s. It'll ask again shortly; you can install it now anytime.", version);
        case ReadyKind::past_deadline:
            return fmt::sprintf(
                "Update ready — version %s. It will install automatically during the early-morning idle hours if "
                "you don't install it first.",
                version);
        case ReadyKind::ready:
            break;
    }
    return fmt::sprintf("Update ready — version %s. Install when you're ready; your work won't be interrupted.",
                        version);
}

std::string countdown_clock(int remaining_secs) {
    // A late tick may pass a negative value, whose remainder would be negative too; it shows as
    // 0:00.
    if (remaining_secs < 0) remaining_secs = 0;
    return fmt::sprintf("%d:%02d", remaining_secs / 60, remaining_secs % 60);
}

std::string forced_countdown_message(int remaining_secs, bool later_offered) {
    return fmt::sprintf("Update will install automatically in %s — the app will reload. %s",
                        countdown_clock(remaining_secs),
                        later_offered ? "Choose Later to postpone an hour, or Install now."
                                      : "This update can no longer be postponed.");
}

int defer_minutes(double defer_secs) {
    // nearbyint rounds halves to the even neighbour in the default mode.
    const double minutes = std::nearbyint(defer_secs / 60.0);
    // 90 seconds is 1.5 and gives 2, 150 is 2.5 and also gives 2, and 20 rounds to 0 and is raised
    // to 1.
    return minutes < 1 ? 1 : static_cast<int>(minutes);
}

std::string postponed_for_message(double defer_secs) {
    return fmt::sprintf("Update postponed for %d minutes. It'll ask again then — or install it now anytime.",
                        defer_minutes(defer_secs));
}

std::string push_countdown_message(int remaining_secs) {
    return fmt::sprintf("Installing app — reloading in %d second%s…", remaining_secs, remaining_secs == 1 ? "" : "s");
}

std::optional<int> banner_wrap_width(int width, int install_width, int later_width) {
    if (width <= 1) return std::nullopt;
    int reserve = 66 + (install_width >= 0 ? install_width + 8 : 190);
    if (later_width >= 0) reserve += later_width + 10;
    // A width of 600 with buttons of 120 and 60 reserves 66 + 128 + 70 = 264 and leaves 336. At
    // 300 with an unknown install button only 44 would remain, so the floor of 180 applies.
    return std::max(180, width - reserve);
}

std::optional<UpdateStatusLine> check_phase_line(const std::string& phase, const std::string& version) {
    if (phase == "checking") return UpdateStatusLine{CHECKING_TEXT, C_MUT};
    if (phase == "downloading")
        return UpdateStatusLine{fmt::sprintf("Downloading update v%s… this can take a minute.", version), C_INDIGO};
    if (phase == "verifying") return UpdateStatusLine{fmt::sprintf("Verifying update v%s…", version), C_INDIGO};
    if (phase == "busy")
        return UpdateStatusLine{
            fmt::sprintf("Update v%s available — it'll download once the current sync finishes.", version), C_MUT};
    // An unknown phase gives no line, so the caller can tell it from an empty text.
    return std::nullopt;
}

std::string update_ready_click_line(const std::string& version) {
    return fmt::sprintf("Update ready: v%s. Click to install and reload.", version);
}

std::string latest_version_line(const std::string& app_version) {
    return fmt::sprintf("You're on the latest version (v%s).", app_version);
}

}  // namespace lumvale
