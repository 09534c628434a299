// The tray's status line, its icon choice, the period of its own syncs and
// the bandwidth caps its menu shows.
#include <gtest/gtest.h>

#include "app/tray_texts.h"

using namespace lumvale;
using nlohmann::json;

namespace {

// Builds a status from the four fields the texts depend on. The defaults mean no error text and no
// known sync time, so a row names only what it tests.
SyncStatus status(const std::string& state, bool ok, std::string err = "", std::optional<double> last = std::nullopt) {
    SyncStatus s;
    s.state = state;
    s.last_ok = ok;
    s.last_err = std::move(err);
    s.last_sync = last;
    return s;
}

std::string at(double t) { return t == 1700000000.0 ? "09:05" : "??"; }

}  // namespace

// Each phrase is tried in the status error, and the stored error is tried in upper case to prove
// that matching ignores case. Two rows fix the priority: an empty status error uses the stored
// one, while "timeout" hides a stored ransomware error.
TEST(TraySyncedLine, FromStatus) {
    const struct {
        const char* name;
        SyncStatus status;
        // Affects the line only when the status failed without an error text of its own.
        const char* stored_err;
        const char* line;
    } cases[] = {
        {"ransomware in status", status("idle", false, "Blocked by ransomware protection"), "",
         "\u26d4 Paused \u2014 ransomware protection (ask admin)"},
        {"sign-in expired, any case", status("idle", false, "Your SIGN-IN HAS EXPIRED"), "",
         "Sign-in expired \u2014 sign out and back in"},
        {"not fully in sync", status("idle", false, "Folder is not fully in sync"), "",
         "Not fully in sync \u2014 some files aren't on the server"},
        {"other failure", status("idle", false, "connection refused"), "", "Sync problem \u2014 will retry"},
        {"empty status error falls back to stored", status("idle", false, ""), "RANSOMWARE PROTECTION tripped",
         "\u26d4 Paused \u2014 ransomware protection (ask admin)"},
        {"status error wins over stored", status("idle", false, "timeout"), "ransomware protection",
         "Sync problem \u2014 will retry"},
        {"in sync with a time", status("idle", true, "", 1700000000.0), "", "Up to date \u00b7 09:05"},
        {"in sync without a time", status("idle", true), "", "Up to date"},
        {"in sync, time zero", status("idle", true, "", 0.0), "", "Up to date"},
    };
    for (const auto& c : cases) {
        // Counted afresh for each row, so the check below sees the calls of this row alone.
        int asked = 0;
        const std::string stored = c.stored_err;
        auto line = _synced_line(c.status, [&] {
            ++asked;
            return stored;
        }, at);
        EXPECT_EQ(line, c.line) << c.name;
        // The stored state is read only when the status has no error text.
        EXPECT_EQ(asked, (!c.status.last_ok && c.status.last_err.empty()) ? 1 : 0) << c.name;
    }
}

// The literal "LINE" shows where the caller's text ends up: idle rows carry it in both the menu
// line and the title, and the syncing row drops it for its own text. The expected values are
// spelled out instead of using the header's constants, so a changed constant fails here.
TEST(TrayReflection, FollowsAnotherProcess) {
    const struct {
        const char* name;
        SyncStatus status;
        std::optional<Reflection> want;
    } cases[] = {
        {"window syncing", status("syncing", true), Reflection{"Syncing\u2026", {"sync", "Lumenvale \u2014 syncing\u2026"}}},
        {"idle in sync", status("idle", true), Reflection{"LINE", {"idle", "Lumenvale \u2014 LINE"}}},
        {"idle after failure", status("idle", false, "x"), Reflection{"LINE", {"error", "Lumenvale \u2014 LINE"}}},
        {"never synced", status("never", true), std::nullopt},
    };
    // Comparing the optionals covers presence, menu line, icon key and title at once.
    for (const auto& c : cases) EXPECT_EQ(reflect_status(c.status, "LINE"), c.want) << c.name;
}

// The first row has a failure text, "boom", that must not appear, because the stored error decides
// the view. The last row passes 120 characters and expects the prefix followed by exactly 80.
TEST(TrayFailedPass, ShowsRansomwareOrProblem) {
    const std::string long_text(120, 'x');
    const struct {
        const char* name;
        std::string stored;
        std::string failure;
        Reflection want;
    } cases[] = {
        {"ransomware", "Sync paused: RANSOMWARE protection", "boom",
         {"Paused \u2014 ransomware protection (ask admin)", {"error", "Lumenvale \u2014 paused by ransomware protection"}}},
        {"other", "", "server unreachable", {"Problem: server unreachable", {"error", "Lumenvale \u2014 sync problem (will retry)"}}},
        {"cut at 80", "", long_text, {"Problem: " + std::string(80, 'x'), {"error", "Lumenvale \u2014 sync problem (will retry)"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(failed_pass_view(c.stored, c.failure), c.want) << c.name;
}

// Covers both replacements: values that are missing, zero or not numbers become 300, and numbers
// below 60 are raised. The text "60" gives 300, which tells a rejected string from a converted
// one; the number 60 is the boundary that stays as it is.
TEST(TrayPeriod, FromInterval) {
    const struct {
        const char* name;
        // A braced list of pairs whose first item is a string becomes a JSON object. The empty
        // case needs json::object(), since empty braces would make null.
        json conf;
        double period;
    } cases[] = {
        {"absent", json::object(), 300},
        {"manual (0)", {{"interval", 0}}, 300},
        {"null", {{"interval", nullptr}}, 300},
        {"text", {{"interval", "60"}}, 300},
        {"30 is raised to 60", {{"interval", 30}}, 60},
        {"60", {{"interval", 60}}, 60},
        {"900", {{"interval", 900}}, 900},
        {"not an object", json::array(), 300},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_period(c.conf), c.period) << c.name;
}

// Caps are in KiB/s and labels in Mbps: 610 * 1024 * 8 is 4,997,120 bits a second, shown as 5
// Mbps, and 100 gives 819,200, shown as 0.8. The null row matters most: the own key is present, so
// the shared 610 must not be used and the result is unlimited.
TEST(TrayBandwidth, CurrentCapAndItemText) {
    const struct {
        const char* name;
        json conf;
        const char* direction;
        long long kbps;
        const char* item;
    } cases[] = {
        {"nothing set", json::object(), "up", 0, "Limit upload  (Unlimited)"},
        {"own key", {{"bw_down_limit_kbps", 610}}, "down", 610, "Limit download  (5 Mbps)"},
        {"older single key", {{"bw_limit_kbps", 1221}}, "up", 1221, "Limit upload  (10 Mbps)"},
        {"null own key beats older key", {{"bw_up_limit_kbps", nullptr}, {"bw_limit_kbps", 610}}, "up", 0,
         "Limit upload  (Unlimited)"},
        {"other direction's key is not used", {{"bw_up_limit_kbps", 244}}, "down", 0, "Limit download  (Unlimited)"},
        {"value off the table", {{"bw_up_limit_kbps", 100}}, "up", 100, "Limit upload  (0.8 Mbps)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_cur_bw(c.conf, c.direction), c.kbps) << c.name;
        // The text is built from the looked-up cap and not from the expected one, so lookup and
        // label are tested together as the menu would chain them.
        EXPECT_EQ(bw_item_text(c.direction, _cur_bw(c.conf, c.direction)), c.item) << c.name;
    }
}

TEST(TrayTexts, MenuLines) {
    EXPECT_EQ(pause_item_text(true), "Resume syncing");
    EXPECT_EQ(pause_item_text(false), "Pause syncing");
    EXPECT_EQ(internet_item_text(true), "\U0001F7E2 Internet");
    EXPECT_EQ(internet_item_text(false), "\U0001F534 Internet unreachable");
    EXPECT_EQ(server_item_text(true), "\U0001F7E2 Server");
    EXPECT_EQ(server_item_text(false), "\U0001F534 Server unreachable");
    EXPECT_EQ(install_item_text("3.18.0"), "Install update 3.18.0 and reload app");
    // rfind with position 0 can match only at the start, so this checks the prefix and holds for
    // any version number.
    EXPECT_EQ(version_item_text().rfind("Lumenvale v", 0), 0u);
}
