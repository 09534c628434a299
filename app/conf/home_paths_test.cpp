/*
 * Pins the exact file names under the home folder and the constants of the build. The names are
 * spelled out as literals, so renaming a file in the table fails here.
 */
#include "app/conf/home_paths.h"

#include <gtest/gtest.h>

#include "app/conf/build_settings.h"

using namespace lumvale;

TEST(HomePaths, EveryFileOfTheHomeFolder) {
    // The folder need not exist, because the table is computed without touching the disk.
    HomePaths p = home_paths_in("/home/a");
    struct Case {
        std::filesystem::path actual;
        const char* expected;
    } cases[] = {
        {p.app_conf, "/home/a/.lumvale-app.json"},
        {p.app_pidfile, "/home/a/.lumvale-app.pid"},
        {p.machine_id_path, "/home/a/.lumvale-machine-id"},
        {p.screencap_req, "/home/a/.lumvale-screencap.req"},
        {p.update_req, "/home/a/.lumvale-update.req"},
        {p.update_stage, "/home/a/.lumvale-update-stage"},
        {p.update_staged, "/home/a/.lumvale-update-staged.json"},
        {p.update_lock, "/home/a/.lumvale-update.lock"},
        {p.tray_lock, "/home/a/.lumvale-tray.lock"},
        {p.mac_log_dir, "/home/a/Library/Logs/Lumenvale"},
        {p.default_root, "/home/a/Lumenvale"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
    // Checked apart from the table because its name contains APP_ID, which the build chooses.
    EXPECT_EQ(p.launch_agent, std::filesystem::path("/home/a/Library/LaunchAgents") /
                                  (std::string(APP_ID) + ".sync.plist"));
    EXPECT_EQ(p.home, "/home/a");
}

TEST(BuildSettings, VersionAndAddresses) {
    EXPECT_STREQ(APP_NAME, "Lumenvale");
    // A literal, so this has to be updated together with the number in base/version.h.
    EXPECT_STREQ(APP_VERSION, "3.17.0");
    // rfind with position 0 can match only at the start: it gives 0 for a text beginning with
    // "http", "https" included, and npos otherwise.
    EXPECT_EQ(std::string(DEFAULT_SERVER).rfind("http", 0), 0u);
    EXPECT_EQ(std::string(HELP_URL).rfind("http", 0), 0u);
}
