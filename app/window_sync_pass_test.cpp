/*
 * Checks which name backup_name picks, from the configured machine name to the host up to its
 * first dot to the fixed fallback, with plain values and no server.
 */
#include "app/window_sync_pass.h"

#include <gtest/gtest.h>

using namespace lumvale;
using nlohmann::json;

TEST(WindowSyncPass, BackupName) {
    struct Case {
        const char* name;
        // The nullptr row becomes a JSON null, so the object check skips the lookup and the host
        // decides.
        json conf;
        const char* host;
        const char* expected;
    } cases[] = {
        {"configured name wins", {{"machine_name", "Anna's laptop"}}, "box.example.com", "Anna's laptop"},
        {"host up to its first dot", json::object(), "box.example.com", "box"},
        {"plain host", json::object(), "box", "box"},
        {"empty configured name falls back", {{"machine_name", ""}}, "box.lan", "box"},
        {"non-text name falls back", {{"machine_name", 5}}, "box", "box"},
        {"no host", json::object(), "", "This PC"},
        {"host that starts with a dot", json::object(), ".lan", "This PC"},
        {"no configuration", nullptr, "", "This PC"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_name(c.conf, c.host), c.expected) << c.name;
}
