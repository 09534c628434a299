/*
 * Turns environment variables into UpdateSettings and answers two questions from them: whether
 * automatic updates are on and whether an hour lies in the force window. Each question has a form
 * that takes its inputs and one that supplies the process's own. Bad numbers fall back to defaults
 * without an error.
 */
#include "update/update_settings.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "app/conf/app_conf.h"

namespace lumvale {

#ifndef LUMVALE_UPDATE_PUBKEY_BUILTIN
#define LUMVALE_UPDATE_PUBKEY_BUILTIN ""
#endif
const char* const UPDATE_PUBKEY_BUILTIN = LUMVALE_UPDATE_PUBKEY_BUILTIN;

namespace {

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
void read_number(const EnvLookup& env, const char* name, T& field) {
    auto text = env(name);
    if (!text) return;
    auto n = parse_whole_number(*text);
    // Checked against the field's own type before the cast, so a value too large for it leaves the
    // default instead of being cut short.
    if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) return;
    field = static_cast<T>(*n);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. The sign is applied last,
        // so both directions stop at the same magnitude.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

UpdateSettings parse_update_settings(const EnvLookup& env, std::string_view builtin_pubkey) {
    UpdateSettings s;
    read_number(env, "LUMVALE_UPDATE_FORCE_AFTER", s.force_after_secs);
    read_number(env, "LUMVALE_UPDATE_COUNTDOWN", s.countdown_secs);
    read_number(env, "LUMVALE_UPDATE_DEFER", s.defer_secs);
    read_number(env, "LUMVALE_UPDATE_NODEFER_AFTER", s.no_defer_after_secs);
    // The two hours only make sense together: one that does not parse
    // resets both.
    int start = s.force_window_start, end = s.force_window_end;
    bool ok = true;
    for (auto [name, field] : {std::pair{"LUMVALE_UPDATE_WINDOW_START", &start},
                               std::pair{"LUMVALE_UPDATE_WINDOW_END", &end}}) {
        auto text = env(name);
        if (!text) continue;
        auto n = parse_whole_number(*text);
        if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
            ok = false;
            continue;
        }
        *field = static_cast<int>(*n);
    }
    if (ok) {
        s.force_window_start = start;
        s.force_window_end = end;
    }
    auto key = env("LUMVALE_UPDATE_PUBKEY");
    std::string_view key_text = key ? trim(*key) : std::string_view{};
    s.pubkey = std::string(key_text.empty() ? trim(builtin_pubkey) : key_text);
    auto off = env("LUMVALE_NO_AUTOUPDATE");
    // Only emptiness counts, so "0" or a single blank also turns updates off.
    s.no_autoupdate = off && !off->empty();
    return s;
}

const UpdateSettings& update_settings() {
    // Later changes to the environment are not seen.
    static const UpdateSettings settings = parse_update_settings(process_env);
    return settings;
}

bool _autoupdate_enabled(const UpdateSettings& settings, const nlohmann::json& app_conf) {
    if (settings.no_autoupdate) return false;
    if (!app_conf.is_object()) return true;
    auto it = app_conf.find("auto_update");
    if (it == app_conf.end() || !it->is_boolean()) return true;
    return it->get<bool>();
}

bool _autoupdate_enabled() {
    try {
        return _autoupdate_enabled(update_settings(), load_app_conf());
    } catch (...) {
        // A configuration whose loading throws counts like one without the key: updates stay on.
        return true;
    }
}

bool _in_update_force_window(int hour, const UpdateSettings& settings) {
    const int s = settings.force_window_start, e = settings.force_window_end;
    if (s == e) return true;
    if (s < e) return s <= hour && hour < e;
    // Past midnight either side is enough: for 22 to 6, hours 23 and 3 are inside and 12 is
    // outside.
    return hour >= s || hour < e;
}

bool _in_update_force_window() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return _in_update_force_window(local.tm_hour, update_settings());
}

}  // namespace lumvale
