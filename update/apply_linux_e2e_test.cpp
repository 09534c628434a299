// The Linux update script run for real: a scratch install folder whose
// `Lumenvale` is a small shell script recording each start, replaced by a
// staged folder, or left or put back when the staged build is broken.
#include "update/apply_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/test_dir.h"
#include "update/applying_flag.h"
#include "update/test_log_capture.h"

namespace fs = std::filesystem;

namespace lumvale {
namespace {

// A build whose executable appends "<version> <args>" to `ran`; started
// with --stay it keeps running until signalled.
std::string fake_build(const std::string& version, const fs::path& ran) {
    return "#!/bin/sh\n"
           "echo \"" + version + " $*\" >> '" + ran.string() + "'\n"
           "if [ \"$1\" = --stay ]; then while :; do sleep 0.05; done; fi\n";
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The relaunched programs run on their own: wait for their lines (each
// writes once, at its start), giving up after 20 s.
std::vector<std::string> wait_for_lines(const fs::path& p, std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines_of(p).size() < n && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto lines = lines_of(p);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ApplyLinuxScript, ReplacesOrKeepsTheInstallFolder) {
    struct Case {
        const char* name;
        // Lays out the staged folder pkg/ in the stage; gives the payload.
        std::function<fs::path(const fs::path& stage, const fs::path& ran)> stage;
        int status;
        std::vector<std::string> updater_lines;  // after the first "[updater] <date> install=..." line
        const char* installed_version;           // what the install folder's Lumenvale now records
        std::vector<std::string> relaunched;     // lines the restarted programs wrote
        bool stage_left;
    } cases[] = {
        {"a good build replaces the folder and both roles start",
         [](const fs::path& stage, const fs::path& ran) {
             fs::create_directories(stage / "pkg" / "lib");
             std::ofstream(stage / "pkg" / "Lumenvale") << fake_build("2.0", ran);
             fs::permissions(stage / "pkg" / "Lumenvale", fs::perms(0755));
             std::ofstream(stage / "pkg" / ".lumvale-install");
             std::ofstream(stage / "pkg" / "lib" / "libnew.so") << "new";
             return stage / "pkg" / "Lumenvale";
         },
         0, {"[updater] applied OK; relaunching"}, "2.0", {"2.0 ", "2.0 --tray"}, false},
        {"a staged executable that is not executable changes nothing",
         [](const fs::path& stage, const fs::path& ran) {
             fs::create_directories(stage / "pkg");
             std::ofstream(stage / "pkg" / "Lumenvale") << fake_build("2.0", ran);
             fs::permissions(stage / "pkg" / "Lumenvale", fs::perms(0644));
             return stage / "pkg" / "Lumenvale";
         },
         1, {"[updater] staged dir invalid; no changes made"}, "1.0", {"1.0 "}, true},
        {"a copy whose executable does not work is rolled back",
         [](const fs::path& stage, const fs::path& ran) {
             // Executable in the stage through a relative link that leads
             // nowhere once the folder sits in the install's place.
             fs::create_directories(stage / "pkg");
             std::ofstream(stage / "real-lumenvale") << fake_build("2.0", ran);
             fs::permissions(stage / "real-lumenvale", fs::perms(0755));
             fs::create_symlink("../real-lumenvale", stage / "pkg" / "Lumenvale");
             return stage / "pkg" / "Lumenvale";
         },
         1, {"[updater] apply failed; rolling back"}, "1.0", {"1.0 "}, true},
    };
    for (const auto& c : cases) {
        TestDir dir;
        // Blanks and quotes in the paths: the script must take them literally.
        const fs::path install = dir.path() / "opt" / "Lumen vale's $HOME";
        const fs::path home = dir.path() / "home dir";
        const fs::path ran = dir.path() / "ran.txt";
        fs::create_directories(install);
        fs::create_directories(home);
        fs::create_directories(dir.path() / "tmp");
        std::ofstream(install / "Lumenvale") << fake_build("1.0", ran);
        fs::permissions(install / "Lumenvale", fs::perms(0755));
        std::ofstream(install / ".lumvale-install");
        std::ofstream(install / "old-only.txt") << "old";

        UpdateEnv env = update_env_for_home(home);
        env.platform = "linux";
        env.app_version = "1.0";
        env.executable = install / "Lumenvale";
        env.temp_dir = dir.path() / "tmp";
        int script_status = -1;
        std::vector<std::string> launched;
        // The script runs to its end here instead of detached, so its
        // outcome can be read.
        env.runner.launch = [&](const std::vector<std::string>& argv, unsigned) {
            launched = argv;
            script_status = run_process(argv, {}, 120).status;
            return true;
        };
        env.end_process = [] {};
        const fs::path payload = c.stage(env.paths.update_stage, ran);
        _write_staged_marker(env.paths, "2.0", payload.string(), 1700000000);

        // A window of the old build is running: the script must end it.
        const pid_t running = spawn_process({(install / "Lumenvale").string(), "--stay"}, {}, dir.path() / "running");
        ASSERT_EQ(wait_for_lines(ran, 1), std::vector<std::string>{"1.0 --stay"}) << c.name;

        testing::LogCapture logs;
        end_applying();
        EXPECT_TRUE(apply_staged_update(env)) << c.name << "\n" << logs.text();
        end_applying();
        ASSERT_EQ(launched.size(), 2u) << c.name;
        EXPECT_EQ(launched[0], "/bin/bash") << c.name;
        EXPECT_EQ(script_status, c.status) << c.name;
        EXPECT_TRUE(logs.has("WARNING update(linux): installing v2.0 \u2014 relaunching")) << c.name;

        int st = 0;
        EXPECT_EQ(::waitpid(running, &st, 0), running) << c.name;
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << c.name << ": the old window was ended";

        const auto log_lines = lines_of(home / ".local" / "state" / "lumenvale" / "logs" / "updater.log");
        ASSERT_FALSE(log_lines.empty()) << c.name;
        EXPECT_EQ(log_lines[0].rfind("[updater] ", 0), 0u) << c.name;
        EXPECT_NE(log_lines[0].find(" install=" + install.string() + " new=" + payload.parent_path().string()),
                  std::string::npos)
            << c.name << ": " << log_lines[0];
        std::vector<std::string> updater;
        for (std::size_t i = 1; i < log_lines.size(); ++i) {
            if (log_lines[i].rfind("[updater] ", 0) == 0) updater.push_back(log_lines[i]);
        }
        EXPECT_EQ(updater, c.updater_lines) << c.name;

        // The install folder holds one build, whole; no backup is left.
        const auto ran_now = wait_for_lines(ran, 1 + c.relaunched.size());
        std::vector<std::string> want = c.relaunched;
        want.push_back("1.0 --stay");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ran_now, want) << c.name;
        EXPECT_FALSE(fs::exists(install.string() + ".lvbak")) << c.name;
        const auto exe_text = [&] {
            std::ifstream in(install / "Lumenvale");
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        EXPECT_NE(exe_text.find("echo \"" + std::string(c.installed_version) + " "), std::string::npos) << c.name;
        EXPECT_EQ(fs::exists(install / "old-only.txt"), std::string(c.installed_version) == "1.0") << c.name;
        EXPECT_EQ(fs::exists(install / "lib" / "libnew.so"), std::string(c.installed_version) == "2.0") << c.name;
        EXPECT_TRUE(fs::exists(install / ".lumvale-install")) << c.name;
        EXPECT_FALSE(fs::exists(env.paths.update_staged)) << c.name << ": the launcher deletes the marker";
        EXPECT_EQ(fs::exists(env.paths.update_stage), c.stage_left) << c.name;
    }
}

}  // namespace
}  // namespace lumvale
