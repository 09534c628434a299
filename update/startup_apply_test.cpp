/*
 * Checks that start-up applies a staged build when all conditions hold, and not when a single one
 * is missing. The first case is the full set and the others each change one thing from it.
 * Launching and ending the process are replaced in the UpdateEnv, so applying can be observed from
 * inside the test.
 */
#include "update/startup_apply.h"

#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "tests/support/test_dir.h"
#include "update/applying_flag.h"
#include "update/staged_marker.h"
#include "update/test_log_capture.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

TEST(StartupApply, AppliesOnlyWhenShippedAutomaticAndStaged) {
    struct Case {
        const char* name;
        bool frozen;
        bool switch_off;
        nlohmann::json conf;
        bool staged;
        bool applies;
    } cases[] = {
        {"shipped, on, staged", true, false, nlohmann::json::object(), true, true},
        {"not the shipped executable", false, false, nlohmann::json::object(), true, false},
        {"automatic updates off in the configuration", true, false, {{"auto_update", false}}, true, false},
        {"automatic updates off by the environment", true, true, nlohmann::json::object(), true, false},
        {"nothing staged", true, false, nlohmann::json::object(), false, false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        fs::create_directories(dir.path() / "home");
        UpdateEnv env = update_env_for_home(dir.path() / "home");
        env.frozen = c.frozen;
        env.settings.no_autoupdate = c.switch_off;
        env.app_version = "3.17.0";
        env.platform = "linux";
        env.temp_dir = dir.path();
        env.executable = dir.write("opt/lv/Lumenvale", "#!/bin/sh\n");
        // Marks the folder as a self-contained install, so that a case which must not apply is
        // stopped by its own condition.
        dir.write("opt/lv/.lumvale-install", "");
        save_app_conf(c.conf, env.app_conf);
        if (c.staged) {
            const auto payload = dir.write("home/.lumvale-update-stage/lv/Lumenvale", "new");
            _write_staged_marker(env.paths, "3.18.0", payload.string(), 1);
        }
        int launched = 0;
        // Counts launches and reports success without starting a program.
        env.runner.launch = [&](const std::vector<std::string>&, unsigned) {
            ++launched;
            return true;
        };
        // Applying ends the process on success; a function that does nothing lets the test live on
        // to its checks.
        env.end_process = [] {};
        testing::LogCapture logs;
        // Called before and after the run so that applying state does not leak between cases.
        end_applying();
        apply_staged_update_at_startup(env);
        end_applying();
        // The launch count and the log line must agree: both present or both absent.
        EXPECT_EQ(launched, c.applies ? 1 : 0) << c.name;
        EXPECT_EQ(logs.has("WARNING update: applying staged build at startup"), c.applies) << c.name;
    }
}

}  // namespace
}  // namespace lumvale
