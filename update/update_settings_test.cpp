/*
 * Pins how update settings are read from environment variables and how two decisions follow from
 * them: whether an hour lies in the forced-update window, and whether automatic updates are on.
 * The parser takes its environment as a lookup function, so the cases feed it maps instead of
 * setting process variables. The decision tests skip the parser and fill an UpdateSettings
 * directly. Table rows carry a name that is appended to a failing expectation.
 */
#include "update/update_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lumvale {
namespace {

// The lambda captures the map by value, so the lookup stays valid after a temporary map such as
// the one in env_of({}) is gone. An absent name gives nullopt, a present one its text even when
// empty, so the parser can tell the two apart.
EnvLookup env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Each row states the whole expected result, so a variable that disturbed another setting would
// fail as well. The window hours fall back together: start "x" with end "9" gives 2 and 6, not 2
// and 9. A missing hour is no error, so start 4 alone gives 4 and 6.
TEST(UpdateSettings, ParsesEachVariable) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::int64_t force_after, countdown, defer, no_defer_after;
        int start, end;
        std::string pubkey;
        // Any non-empty text sets it, so "0" also turns automatic updates off.
        bool no_autoupdate;
    } cases[] = {
        {"nothing set: defaults", {}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"every number set",
         {{"LUMVALE_UPDATE_FORCE_AFTER", "10"}, {"LUMVALE_UPDATE_COUNTDOWN", "20"}, {"LUMVALE_UPDATE_DEFER", "30"},
          {"LUMVALE_UPDATE_NODEFER_AFTER", "40"}, {"LUMVALE_UPDATE_WINDOW_START", "22"},
          {"LUMVALE_UPDATE_WINDOW_END", "3"}},
         10, 20, 30, 40, 22, 3, "BUILTIN", false},
        {"blanks around a number", {{"LUMVALE_UPDATE_COUNTDOWN", "  45 "}}, 86400, 45, 3600, 86400, 2, 6, "BUILTIN", false},
        {"empty number keeps default", {{"LUMVALE_UPDATE_DEFER", ""}}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"fraction keeps default", {{"LUMVALE_UPDATE_DEFER", "1.5"}}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"words keep default", {{"LUMVALE_UPDATE_FORCE_AFTER", "a day"}}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"start unparsable resets both hours",
         {{"LUMVALE_UPDATE_WINDOW_START", "x"}, {"LUMVALE_UPDATE_WINDOW_END", "9"}},
         86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"end unparsable resets both hours",
         {{"LUMVALE_UPDATE_WINDOW_START", "1"}, {"LUMVALE_UPDATE_WINDOW_END", ""}},
         86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
        {"only start set", {{"LUMVALE_UPDATE_WINDOW_START", "4"}}, 86400, 600, 3600, 86400, 4, 6, "BUILTIN", false},
        {"key from the environment, trimmed", {{"LUMVALE_UPDATE_PUBKEY", "  abcd= \n"}}, 86400, 600, 3600, 86400, 2, 6,
         "abcd=", false},
        {"blank key keeps the built-in one", {{"LUMVALE_UPDATE_PUBKEY", "   "}}, 86400, 600, 3600, 86400, 2, 6,
         "BUILTIN", false},
        {"no-autoupdate any value", {{"LUMVALE_NO_AUTOUPDATE", "0"}}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", true},
        {"no-autoupdate empty is unset", {{"LUMVALE_NO_AUTOUPDATE", ""}}, 86400, 600, 3600, 86400, 2, 6, "BUILTIN", false},
    };
    for (const auto& c : cases) {
        // The built-in key is passed with blanks around it and expected back without them, so the
        // fallback is trimmed like a key from the environment.
        const auto s = parse_update_settings(env_of(c.env), " BUILTIN ");
        EXPECT_EQ(s.force_after_secs, c.force_after) << c.name;
        EXPECT_EQ(s.countdown_secs, c.countdown) << c.name;
        EXPECT_EQ(s.defer_secs, c.defer) << c.name;
        EXPECT_EQ(s.no_defer_after_secs, c.no_defer_after) << c.name;
        EXPECT_EQ(s.force_window_start, c.start) << c.name;
        EXPECT_EQ(s.force_window_end, c.end) << c.name;
        EXPECT_EQ(s.pubkey, c.pubkey) << c.name;
        EXPECT_EQ(s.no_autoupdate, c.no_autoupdate) << c.name;
    }
}

// The second argument is left out, so its default has to be the built-in constant.
TEST(UpdateSettings, BuiltInKeyIsTheDefaultOfTheSetting) {
    const auto s = parse_update_settings(env_of({}));
    EXPECT_EQ(s.pubkey, UPDATE_PUBKEY_BUILTIN);
}

// The start hour is inside and the end hour outside, so 2 to 6 ends with 05:59. A start above the
// end wraps past midnight: 22 to 3 takes in 23 and 0 but not 3 or 12. Equal hours do not make an
// empty window: 5 to 5 contains 12.
TEST(UpdateSettings, ForceWindow) {
    struct Case {
        const char* name;
        int start, end, hour;
        bool inside;
    } cases[] = {
        {"defaults, 01:00", 2, 6, 1, false},   {"defaults, 02:00", 2, 6, 2, true},
        {"defaults, 05:59", 2, 6, 5, true},    {"defaults, 06:00", 2, 6, 6, false},
        {"midnight, 22:00", 22, 3, 22, true},  {"midnight, 23:00", 22, 3, 23, true},
        {"midnight, 00:00", 22, 3, 0, true},   {"midnight, 02:59", 22, 3, 2, true},
        {"midnight, 03:00", 22, 3, 3, false},  {"midnight, 12:00", 22, 3, 12, false},
        {"start equals end, 12:00", 5, 5, 12, true},
    };
    for (const auto& c : cases) {
        UpdateSettings s;
        s.force_window_start = c.start;
        s.force_window_end = c.end;
        EXPECT_EQ(_in_update_force_window(c.hour, s), c.inside) << c.name;
    }
}

// Updates count as on unless something turns them off, so a missing key or a configuration that is
// not an object gives true. The switch wins over auto_update true.
TEST(UpdateSettings, AutoupdatePreference) {
    struct Case {
        const char* name;
        bool switch_off;
        nlohmann::json conf;
        bool on;
    } cases[] = {
        {"empty configuration", false, nlohmann::json::object(), true},
        {"auto_update true", false, {{"auto_update", true}}, true},
        {"auto_update false", false, {{"auto_update", false}}, false},
        {"switch beats configuration", true, {{"auto_update", true}}, false},
        {"not an object", false, nlohmann::json::array(), true},
    };
    for (const auto& c : cases) {
        UpdateSettings s;
        s.no_autoupdate = c.switch_off;
        EXPECT_EQ(_autoupdate_enabled(s, c.conf), c.on) << c.name;
    }
}

}  // namespace
}  // namespace lumvale
