/*
 * Turns a folder's status, a failed pass or the configuration into the text and icon key to show.
 * A status first becomes a line in _synced_line, and reflect_status then pairs that line with the
 * icon from status_icon_key. Failures are told apart only by phrases found in their error text, so
 * the wording of those errors matters here. No function keeps anything between calls.
 */
#include "app/tray_texts.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/conf/build_settings.h"
#include "app/format.h"
#include "app/time_of_day.h"

namespace lumvale {

namespace {

// Works byte by byte; the unsigned char parameter matters because std::tolower is undefined for
// negative values, which bytes of UTF-8 text can be as plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Only `text` is lowered, so `words` must be given in lower case or it can never match.
bool contains_ci(const std::string& text, const char* words) { return lower(text).find(words) != std::string::npos; }

// A number from the configuration; null, absent or anything else is nothing.
std::optional<double> number_at(const nlohmann::json& conf, const std::string& key) {
    if (!conf.is_object()) return std::nullopt;
    auto it = conf.find(key);
    // A number written as a string, such as "60", is not converted and counts as absent.
    if (it == conf.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

// floor drops the fraction downwards before and after 1970 alike: -0.5 becomes -1, where a plain
// cast would give 0.
std::string local_hours_minutes(double epoch_seconds) {
    return hours_minutes(local_time_of_day(static_cast<std::time_t>(std::floor(epoch_seconds))));
}

std::string _synced_line(const SyncStatus& status, const std::function<std::string()>& stored_last_err,
                         const std::function<std::string(double)>& time_text) {
    if (!status.last_ok) {
        std::string reason = status.last_err;
        // The stored error only fills a gap: with "timeout" in the status, a stored ransomware
        // error is not looked at and the line says "will retry".
        if (reason.empty() && stored_last_err) reason = stored_last_err();
        if (contains_ci(reason, "ransomware protection")) return "\u26d4 Paused \u2014 ransomware protection (ask admin)";
        if (contains_ci(reason, "sign-in has expired")) return "Sign-in expired \u2014 sign out and back in";
        if (contains_ci(reason, "not fully in sync")) return "Not fully in sync \u2014 some files aren't on the server";
        return "Sync problem \u2014 will retry";
    }
    // A zero time counts as no time, so 1970 is never shown.
    if (status.last_sync && *status.last_sync != 0) {
        const double t = *status.last_sync;
        return "Up to date \u00b7 " + (time_text ? time_text(t) : local_hours_minutes(t));
    }
    return "Up to date";
}

std::string status_icon_key(const SyncStatus& status) { return status.last_ok ? ICON_IDLE : ICON_ERROR; }

// While syncing, `line` and last_ok are ignored; a state other than "syncing" or "idle" gives
// nothing to change.
std::optional<Reflection> reflect_status(const SyncStatus& status, const std::string& line) {
    if (status.state == "syncing") return Reflection{RESULT_SYNCING, {ICON_SYNC, TITLE_SYNCING}};
    if (status.state == "idle") return Reflection{line, {status_icon_key(status), TITLE_PREFIX + line}};
    return std::nullopt;
}

Reflection failed_pass_view(const std::string& stored_last_err, const std::string& failure_text) {
    if (contains_ci(stored_last_err, "ransomware protection")) {
        return {RESULT_RANSOMWARE, {ICON_ERROR, TITLE_RANSOMWARE}};
    }
    // The limit covers the failure text alone, in bytes: 120 bytes give the prefix plus 80.
    // Shorter text is taken whole.
    return {"Problem: " + failure_text.substr(0, 80), {ICON_ERROR, TITLE_SYNC_PROBLEM}};
}

double tray_period(const nlohmann::json& conf) {
    double interval = number_at(conf, "interval").value_or(0);
    if (interval == 0) interval = 300;  // the window's "Manual" still syncs here
    // Zero was replaced before this minimum, so 0 gives 300 while 30 or a negative number gives
    // 60.
    return std::max(60.0, interval);
}

std::string bw_key(const std::string& direction) {
    return direction == "up" ? "bw_up_limit_kbps" : "bw_down_limit_kbps";
}

// The direction's own key wins as soon as it is present, even as null, which means 0; the shared
// key counts only when it is absent. Fractions are cut off.
long long _cur_bw(const nlohmann::json& conf, const std::string& direction) {
    if (!conf.is_object()) return 0;
    const std::string key = bw_key(direction);
    if (conf.contains(key)) return static_cast<long long>(number_at(conf, key).value_or(0));
    return static_cast<long long>(number_at(conf, "bw_limit_kbps").value_or(0));
}

std::string bw_item_text(const std::string& direction, long long kbps) {
    return fmt::sprintf(direction == "up" ? "Limit upload  (%s)" : "Limit download  (%s)", bw_limit_label(kbps));
}

std::string pause_item_text(bool paused) { return paused ? ITEM_RESUME : ITEM_PAUSE; }

std::string internet_item_text(bool ok) { return ok ? "\U0001F7E2 Internet" : "\U0001F534 Internet unreachable"; }

std::string server_item_text(bool ok) { return ok ? "\U0001F7E2 Server" : "\U0001F534 Server unreachable"; }

std::string version_item_text() { return std::string("Lumenvale v") + APP_VERSION; }

std::string install_item_text(const std::string& staged_version) {
    return fmt::sprintf("Install update %s and reload app", staged_version);
}

}  // namespace lumvale
