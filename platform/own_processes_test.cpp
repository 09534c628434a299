#include "platform/own_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

// A child running `exe` with argv `args` (argv[0] is exe).
pid_t spawn(const fs::path& exe, const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        std::string arg0 = exe.string();
        argv.push_back(arg0.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        for (pid_t p : pids) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }
};

// The shell stays the process (it waits for its sleep), so its executable
// and its arguments are what a lookup sees.
std::vector<std::string> shell_args(const std::string& extra) { return {"-c", "sleep 30; :", extra}; }

TEST(OwnProcesses, FindsOnlyThisExecutableWithTheExactSwitchAndEndsThem) {
    TestDir dir;
    fs::path app = dir.path() / "Lumen app";  // a blank in the path on purpose
    fs::path other = dir.path() / "other";
    fs::copy_file("/bin/sh", app);
    fs::copy_file("/bin/sh", other);
    fs::permissions(app, fs::perms::owner_all);
    fs::permissions(other, fs::perms::owner_all);

    Children kids;
    pid_t tray = spawn(app, shell_args("--tray"));
    pid_t window = spawn(app, shell_args("--window"));
    pid_t longer = spawn(app, shell_args("--tray-extra"));
    pid_t stranger = spawn(other, shell_args("--tray"));
    kids.pids = {tray, window, longer, stranger};
    // Give exec a moment to replace the forked image.
    for (int i = 0; i < 200 && own_processes(app, "--tray").empty(); ++i) ::usleep(10'000);

    EXPECT_EQ(own_processes(app, "--tray"), std::vector<long>{tray});
    EXPECT_EQ(own_processes(app, "--window"), std::vector<long>{window});
    EXPECT_TRUE(own_processes(app, "--nothing").empty());
    EXPECT_TRUE(own_processes(dir.path() / "missing", "--tray").empty());

    EXPECT_EQ(end_own_processes(app, "--tray", 3.0), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(tray, &status, 0), tray);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the agent was ended by a signal";
    for (pid_t p : {window, longer, stranger}) EXPECT_EQ(::waitpid(p, &status, WNOHANG), 0) << p << " still runs";
    EXPECT_TRUE(own_processes(app, "--tray").empty());
}

TEST(OwnProcesses, ThisProcessIsNeverInTheList) {
    auto self = own_processes("/proc/self/exe", "--gtest_never_given");
    EXPECT_TRUE(self.empty());
    EXPECT_EQ(end_own_processes("/proc/self/exe", "--gtest_never_given", 0.1), 0);
}

}  // namespace
}  // namespace lumvale::platform
