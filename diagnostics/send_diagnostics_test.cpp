#include "diagnostics/send_diagnostics.h"

#include <gtest/gtest.h>

#include "diagnostics/log_tail.h"
#include "diagnostics/system_info.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;

TEST(DiagCheckReason, NameCutToElevenCharacters) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"ping", "req:ping"},
        {"connectivity", "req:connectivit"},
        {"abcdefghijklmno", "req:abcdefghijk"},
        {"", "req:"},
        {"caf\xc3\xa9-caf\xc3\xa9-caf\xc3\xa9", "req:caf\xc3\xa9-caf\xc3\xa9-c"},  // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(diag_check_reason(c.name), c.reason) << c.name;
}

TEST(DiagBody, FieldsAndTheHeartbeatsSmallerTails) {
    TestDir home;
    std::string log;
    for (int i = 0; i < 1500; ++i) log += "$1$" + std::string(96, 'q') + "\n";  // 150,000 bytes
    home.write("logs/lumvale-tray.log", log);
    DiagContext ctx{.app_conf = home.path() / ".lumvale-app.json", .home = home.path(), .diag_dir = home.path() / "logs",
                    .role = "tray"};
    struct Case {
        const char* reason;
        const char* screenshot;
        std::uint64_t limit;
    } cases[] = {{"startup", "", 200000}, {"live", "", 60000}, {"screen", "iVBORw0KGgo=", 200000}};
    for (const auto& c : cases) {
        json body = diag_body(c.reason, c.screenshot, home.path().string(), ctx);
        std::vector<std::string> keys;
        for (const auto& [k, v] : body.items()) keys.push_back(k);
        std::vector<std::string> expected = {"app_version", "logs", "platform", "reason", "role", "system_info"};
        if (*c.screenshot) expected.insert(expected.begin() + 5, "screenshot");
        EXPECT_EQ(keys, expected) << c.reason;
        EXPECT_EQ(body["reason"], c.reason);
        EXPECT_EQ(body["role"], "tray");
        EXPECT_EQ(body["app_version"], "3.17.0");
        EXPECT_EQ(body["platform"], platform_text());
        ASSERT_EQ(body["logs"].size(), 1u) << c.reason;
        EXPECT_EQ(body["logs"][0]["cipher"], _read_log_cipher(home.path() / "logs/lumvale-tray.log", c.limit));
        if (*c.screenshot) {
            EXPECT_EQ(body["screenshot"], c.screenshot);
        }
    }
}
