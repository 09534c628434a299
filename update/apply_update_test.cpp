/*
 * Runs apply_staged_update in a throwaway folder tree where the launcher and the process end are
 * replaced by recorders, so a case can look at the argv, the script text and the files left
 * behind. A case lays out an installed build, a stage and a marker through Scene, applies, and
 * compares launch, log and disk with what it expects. The applying flag belongs to the process and
 * outlives a Scene, so the tests that apply reset it with end_applying before and after. The last
 * two tests call the ownership check and the bundle search directly.
 */
#include "update/apply_update.h"

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"
#include "update/applying_flag.h"
#include "update/install_owner.h"
#include "update/test_log_capture.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

// One call of the launcher, kept as it was passed; the script's path is the last word of argv.
struct Launched {
    std::vector<std::string> argv;
    unsigned flags = 0;
};

// One case's own home and temp folder. env holds lambdas that captured `this`, so a Scene must
// stay where it was built: it is handed on by reference, not copied or moved.
struct Scene {
    TestDir dir;
    UpdateEnv env;
    std::vector<Launched> launched;
    int ended = 0;
    bool launch_ok = true;

    Scene() {
        fs::create_directories(dir.path() / "home");
        fs::create_directories(dir.path() / "tmp");
        // This replaces the whole env, so it has to come before the version, the temp folder and
        // the two recorders are set on it.
        env = update_env_for_home(dir.path() / "home");
        env.app_version = "3.17.0";
        env.temp_dir = dir.path() / "tmp";
        // Records the call instead of starting anything. A case sets launch_ok to false to play a
        // script that cannot be started.
        env.runner.launch = [this](const std::vector<std::string>& argv, unsigned flags) {
            launched.push_back({argv, flags});
            return launch_ok;
        };
        // Counting instead of ending lets apply_staged_update return, so the checks after a
        // hand-over can run.
        env.end_process = [this] { ++ended; };
    }
    // A marker for `payload` (relative to the home folder).
    void stage(const std::string& payload) {
        // 3.18.0 is above the running 3.17.0 and comes back in the expected log lines as
        // "v3.18.0".
        _write_staged_marker(env.paths, "3.18.0", (dir.path() / "home" / payload).string(), 1700000000);
    }
    fs::path script_of(std::size_t i) const { return launched.at(i).argv.back(); }
};

TEST(ApplyUpdate, Launchers) {
    // An '@' in in_script and log stands for the test folder, whose path is known only at run
    // time; an empty log is not compared. marker_left and stage_left tell giving up with the stage
    // kept from giving up with the stage cleared.
    struct Case {
        const char* name;
        std::function<void(Scene&)> setup;
        bool result;
        std::vector<std::string> argv_head;  // the launch's argv but its last word (the script); empty: none
        unsigned flags;
        const char* script_name;
        std::vector<std::string> in_script;
        bool marker_left;
        bool stage_left;
        const char* log;
    } cases[] = {
        {"nothing staged", [](Scene&) {}, false, {}, 0, "", {}, false, false, ""},
        {"linux",
         [](Scene& s) {
             // The payload is the file pkg/Lumenvale, yet NEW is expected to be its folder and
             // INSTALL the folder of the executable: on Linux the script is given folders, not
             // single files.
             s.env.platform = "linux";
             s.env.executable = s.dir.write("opt/lumenvale/Lumenvale", "#!/bin/sh\n");
             // This empty file makes self_update_allowed true on Linux; without it the row would
             // end like the next one.
             s.dir.write("opt/lumenvale/.lumvale-install", "");
             s.dir.write("home/.lumvale-update-stage/pkg/Lumenvale", "new");
             s.stage(".lumvale-update-stage/pkg/Lumenvale");
         },
         true, {"/bin/bash"}, 0, "_apply.sh", {"INSTALL='@/opt/lumenvale'\n", "NEW='@/home/.lumvale-update-stage/pkg'\n",
                                               "STAGE='@/home/.lumvale-update-stage'\n",
                                               "LOG='@/home/.local/state/lumenvale/logs/updater.log'\n"},
         false, true, "WARNING update(linux): installing v3.18.0 \u2014 relaunching"},
        {"linux, install folder not owned by the application",
         [](Scene& s) {
             // No install marker lies beside the executable, so nothing is launched. The stage
             // itself is not at fault, so it and its marker stay.
             s.env.platform = "linux";
             s.env.executable = s.dir.write("usr/bin/Lumenvale", "#!/bin/sh\n");
             s.dir.write("home/.lumvale-update-stage/pkg/Lumenvale", "new");
             s.stage(".lumvale-update-stage/pkg/Lumenvale");
         },
         true, {}, 0, "", {}, true, true, ""},
        {"linux, payload is no file",
         [](Scene& s) {
             s.env.platform = "linux";
             s.env.executable = s.dir.write("opt/lumenvale/Lumenvale", "#!/bin/sh\n");
             s.dir.write("opt/lumenvale/.lumvale-install", "");
             // Writing a file beneath it makes pkg/Lumenvale a folder: the payload path exists but
             // is no regular file, and marker and stage are both cleared.
             s.dir.write("home/.lumvale-update-stage/pkg/Lumenvale/inside", "a folder");
             s.stage(".lumvale-update-stage/pkg/Lumenvale");
         },
         true, {}, 0, "", {}, false, false, "ERROR update(linux): staged payload missing; clearing"},
        {"linux, script cannot be started",
         [](Scene& s) {
             // The marker is expected to be gone although the start failed, while the stage stays.
             s.launch_ok = false;
             s.env.platform = "linux";
             s.env.executable = s.dir.write("opt/lumenvale/Lumenvale", "#!/bin/sh\n");
             s.dir.write("opt/lumenvale/.lumvale-install", "");
             s.dir.write("home/.lumvale-update-stage/pkg/Lumenvale", "new");
             s.stage(".lumvale-update-stage/pkg/Lumenvale");
         },
         false, {"/bin/bash"}, 0, "_apply.sh", {}, false, true, "WARNING update apply failed: could not start /bin/bash"},
        {"mac",
         [](Scene& s) {
             // The payload is the bundle folder itself, so NEW is the .app and not its parent as
             // on Linux. The AGENT piece stops after the folder, so the file name there is not
             // compared.
             s.env.platform = "mac";
             s.env.executable = s.dir.write("Applications/Lumenvale.app/Contents/MacOS/Lumenvale", "bin");
             s.dir.write("home/.lumvale-update-stage/Lumenvale.app/Contents/MacOS/Lumenvale", "new");
             s.stage(".lumvale-update-stage/Lumenvale.app");
         },
         true, {"/bin/bash"}, 0, "_apply.sh", {"APP='@/Applications/Lumenvale.app'\n",
                                               "NEW='@/home/.lumvale-update-stage/Lumenvale.app'\n",
                                               "LOG='@/home/Library/Logs/Lumenvale/updater.log'\n",
                                               "AGENT='@/home/Library/LaunchAgents/"},
         false, true, "WARNING update: installing v3.18.0 \u2014 relaunching"},
        {"mac, installed bundle not found",
         [](Scene& s) {
             s.env.platform = "mac";
             // No folder above bin/Lumenvale ends with ".app", so there is no bundle to replace;
             // the stage stays for a later try.
             s.env.executable = s.dir.write("bin/Lumenvale", "bin");
             s.dir.write("home/.lumvale-update-stage/Lumenvale.app/Contents/MacOS/Lumenvale", "new");
             s.stage(".lumvale-update-stage/Lumenvale.app");
         },
         true, {}, 0, "", {}, true, true, "ERROR update: could not locate installed .app from @/bin/Lumenvale"},
        {"mac, staged bundle lost its executable",
         [](Scene& s) {
             s.env.platform = "mac";
             s.env.executable = s.dir.write("Applications/Lumenvale.app/Contents/MacOS/Lumenvale", "bin");
             // The bundle folder exists but holds just Info.plist, without the
             // Contents/MacOS/Lumenvale that the "mac" row has.
             s.dir.write("home/.lumvale-update-stage/Lumenvale.app/Contents/Info.plist", "x");
             s.stage(".lumvale-update-stage/Lumenvale.app");
         },
         true, {}, 0, "", {}, false, false, "ERROR update: staged app missing/invalid; clearing"},
        {"windows installer in lower case",
         [](Scene& s) {
             s.env.platform = "windows";
             // The path is only named, not created: the launch is expected even with no installed
             // executable on disk.
             s.env.executable = s.dir.path() / "Program Files" / "Lumenvale" / "Lumenvale.exe";
             // The lower-case name must still choose the installer way, seen by /VERYSILENT in the
             // script and "via installer" in the log.
             s.dir.write("home/.lumvale-update-stage/dist/lumenvalesetup.exe", "setup");
             s.stage(".lumvale-update-stage/dist/lumenvalesetup.exe");
         },
         true, {"cmd", "/c"}, DETACHED_PROCESS_FLAG, "_apply.bat",
         {"/wait \"@/home/.lumvale-update-stage/dist/lumenvalesetup.exe\" /VERYSILENT"}, false, true,
         "WARNING update(win): installing v3.18.0 via installer \u2014 relaunching"},
        {"windows single executable",
         [](Scene& s) {
             s.env.platform = "windows";
             s.env.executable = s.dir.path() / "Lumenvale" / "Lumenvale.exe";
             // This name is not the installer's, so the script is to copy the file over the
             // running executable's path. The expected piece ends in CR LF, the line ending of a
             // batch file.
             s.dir.write("home/.lumvale-update-stage/Lumenvale.exe", "exe");
             s.stage(".lumvale-update-stage/Lumenvale.exe");
         },
         true, {"cmd", "/c"}, DETACHED_PROCESS_FLAG, "_apply.bat",
         {"copy /y \"@/home/.lumvale-update-stage/Lumenvale.exe\" \"@/Lumenvale/Lumenvale.exe\" >nul\r\n"}, false, true,
         "WARNING update(win): installing v3.18.0 via in-place swap \u2014 relaunching"},
        {"windows payload gone from a folder",
         [](Scene& s) {
             s.env.platform = "windows";
             s.dir.write("home/.lumvale-update-stage/Lumenvale.exe/x", "a folder");
             s.stage(".lumvale-update-stage/Lumenvale.exe");
         },
         true, {}, 0, "", {}, false, false, "ERROR update(win): staged payload missing; clearing"},
        {"no platform key",
         [](Scene& s) {
             // Without a platform key no launcher is chosen: the result is false, and marker and
             // stage are left alone.
             s.env.platform = std::nullopt;
             s.dir.write("home/.lumvale-update-stage/x/Lumenvale", "new");
             s.stage(".lumvale-update-stage/x/Lumenvale");
         },
         false, {}, 0, "", {}, true, true, ""},
    };
    for (const auto& c : cases) {
        Scene s;
        c.setup(s);
        const std::string at = s.dir.path().string();
        auto fill = [&](std::string t) {
            // The search goes on behind the inserted path, so an '@' in the test folder's own path
            // is not replaced again, which would never end.
            for (auto p = t.find('@'); p != std::string::npos; p = t.find('@', p + at.size())) t.replace(p, 1, at);
            return t;
        };
        testing::LogCapture logs;
        // A flag left set by an earlier test would make the apply give true at once and launch
        // nothing.
        end_applying();
        EXPECT_EQ(apply_staged_update(s.env), c.result) << c.name << "\n" << logs.text();
        // No launch is expected both in rows that give false (nothing staged) and in rows that
        // give true (a launcher gave up).
        if (c.argv_head.empty()) {
            EXPECT_TRUE(s.launched.empty()) << c.name;
            EXPECT_EQ(s.ended, 0) << c.name;
            EXPECT_FALSE(update_applying()) << c.name << ": a launcher that gave up clears the flag";
        } else {
            // ASSERT leaves the test here when nothing was launched, because launched[0] below
            // would not exist.
            ASSERT_EQ(s.launched.size(), 1u) << c.name;
            auto argv = s.launched[0].argv;
            const fs::path script = argv.back();
            // The script's folder differs from run to run, so its path is taken off and checked by
            // parts.
            argv.pop_back();
            EXPECT_EQ(argv, c.argv_head) << c.name;
            EXPECT_EQ(s.launched[0].flags, c.flags) << c.name;
            EXPECT_EQ(script.filename(), c.script_name) << c.name;
            // The script is <temp>/lv-apply-.../_apply.sh, so two steps up is the temp folder.
            // rfind from position 0 gives 0 exactly when the folder's name begins with the prefix.
            EXPECT_EQ(script.parent_path().parent_path(), s.env.temp_dir) << c.name;
            EXPECT_EQ(script.parent_path().filename().string().rfind("lv-apply-", 0), 0u) << c.name;
            const std::string text = s.dir.read(fs::relative(script, s.dir.path()).string());
            for (const auto& piece : c.in_script) {
                EXPECT_NE(text.find(fill(piece)), std::string::npos) << c.name << ": " << piece;
            }
            if (std::string(c.script_name) == "_apply.sh") {
                // The bits are compared as a whole, so a script that others may write fails here
                // as well as one that cannot be run.
                EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
            }
            // When the start failed (result false) the running process has to go on, so
            // end_process must not have been called.
            EXPECT_EQ(s.ended, c.result ? 1 : 0) << c.name;
        }
        EXPECT_EQ(fs::exists(s.env.paths.update_staged), c.marker_left) << c.name;
        EXPECT_EQ(fs::exists(s.env.paths.update_stage), c.stage_left) << c.name;
        if (*c.log) {
            EXPECT_TRUE(logs.has(fill(c.log))) << c.name << "\n" << logs.text();
        }
        // After a launch the flag is still set, since the process was meant to end; it is cleared
        // for whatever runs next.
        end_applying();
    }
}

TEST(ApplyUpdate, SecondApplyWhileApplyingDoesNothing) {
    Scene s;
    s.env.platform = "linux";
    s.env.executable = s.dir.write("opt/lumenvale/Lumenvale", "#!/bin/sh\n");
    s.dir.write("opt/lumenvale/.lumvale-install", "");
    s.dir.write("home/.lumvale-update-stage/pkg/Lumenvale", "new");
    s.stage(".lumvale-update-stage/pkg/Lumenvale");
    end_applying();
    EXPECT_TRUE(apply_staged_update(s.env));
    // The hand-over did not end this process (a test): a second click finds
    // the flag set and launches nothing more.
    EXPECT_TRUE(update_applying());
    // The first apply removed the marker. With a new one the second call has something valid to
    // launch, so a count of 1 shows that the flag stopped it.
    s.stage(".lumvale-update-stage/pkg/Lumenvale");
    EXPECT_TRUE(apply_staged_update(s.env));
    EXPECT_EQ(s.launched.size(), 1u);
    end_applying();
}

TEST(ApplyUpdate, PackageManagedBuildSaysSoOnce) {
    testing::LogCapture logs;
    // This folder does not exist, so no install marker can be found in it.
    const fs::path exe = "/nonexistent-lumvale-test/usr/bin/Lumenvale";
    self_update_allowed(exe, "linux");
    self_update_allowed(exe, "linux");
    int said = 0;
    for (const auto& l : logs.lines()) {
        if (l == "WARNING update: this build is managed by the system's package manager; self-update is off") ++said;
    }
    // Once per process: an earlier test may already have said it.
    EXPECT_LE(said, 1);
    EXPECT_FALSE(self_update_allowed(exe, "linux"));
    // The same path passes on mac, because the platform is compared before the disk is looked at.
    EXPECT_TRUE(self_update_allowed(exe, "mac"));
}

// The second path shows that the bundle's name need not match the executable's. No bundle above
// the path and an empty path both give an empty result.
TEST(ApplyUpdate, InstalledBundle) {
    struct Case {
        const char* exe;
        const char* bundle;
    } cases[] = {
        {"/Applications/Lumenvale.app/Contents/MacOS/Lumenvale", "/Applications/Lumenvale.app"},
        {"/Users/u/Apps/Other.app/Contents/MacOS/Lumenvale", "/Users/u/Apps/Other.app"},
        {"/usr/local/bin/Lumenvale", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installed_app_bundle(c.exe).string(), c.bundle) << c.exe;
    }
}

}  // namespace
}  // namespace lumvale
