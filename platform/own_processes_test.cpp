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

// A child running `exe` with argv `args` (argv[0] is exe), its standard input
// the read end of `hold` so that a shell reading it waits until the test ends.
pid_t spawn(const fs::path& exe, const std::vector<std::string>& args, int hold) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(hold, STDIN_FILENO);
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

// The shell waits in its built-in `read` on a pipe nobody writes to: it stays
// one process (no forked child that is a copy of it), so its executable and
// its arguments are what a lookup sees.
std::vector<std::string> shell_args(const std::string& extra) { return {"-c", "read line", extra}; }

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(OwnProcesses, FindsOnlyThisExecutableWithTheExactSwitchAndEndsThem) {
    TestDir dir;
    fs::path app = dir.path() / "Lumen app";  // a blank in the path on purpose
    fs::path other = dir.path() / "other";
    fs::copy_file("/bin/sh", app);
    fs::copy_file("/bin/sh", other);
    fs::permissions(app, fs::perms::owner_all);
    fs::permissions(other, fs::perms::owner_all);

    Pipe hold;
    Children kids;
    pid_t tray = spawn(app, shell_args("--tray"), hold.fds[0]);
    pid_t window = spawn(app, shell_args("--window"), hold.fds[0]);
    pid_t longer = spawn(app, shell_args("--tray-extra"), hold.fds[0]);
    pid_t stranger = spawn(other, shell_args("--tray"), hold.fds[0]);
    kids.pids = {tray, window, longer, stranger};
    // Give exec a moment to replace each forked image.
    for (int i = 0; i < 500 && (own_processes(app, "--tray").empty() || own_processes(app, "--window").empty()); ++i)
        ::usleep(10'000);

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
