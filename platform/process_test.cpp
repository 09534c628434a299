/*
 * Runs real programs and checks what they report about themselves. The detached launch leaves no
 * child to wait for, so its test passes the answer back through a FIFO; the captured runs compare
 * the returned text directly. The session check reads /proc, which ties it to Linux.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_dir.h"

using namespace lumvale;
using namespace lumvale::platform;
namespace fs = std::filesystem;

namespace {

// Reads what a writer puts into the FIFO, waiting at most 30 s for it.
std::string read_fifo(const fs::path& fifo) {
    // Without O_NONBLOCK, opening a FIFO for reading would block until a writer appears, and the
    // time limit in poll would not apply.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "";
    std::string out;
    char buf[4096];
    bool writer_seen = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit covers each wait for data, so a program that never writes ends the loop with
        // whatever has arrived.
        if (::poll(&p, 1, 30000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            writer_seen = true;
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 && writer_seen) {
            // A read of 0 before any data means that no writer has come yet, so it does not end
            // the loop.
            break;  // the writer closed
        } else if (n < 0 && errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    return out;
}

// Field `index` (0-based) of a /proc/<pid>/stat line, counted after the
// parenthesised command name.
std::string stat_field(const std::string& stat, int index) {
    // Skips past `) ` to field 2, since the name may contain blanks. In `42 (sh) S 1 42 40`, index
    // 5 reads S, 1, 42 and then 40.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 2; i <= index; ++i) rest >> field;
    return field;
}

}  // namespace

TEST(LaunchDetached, RunsInItsOwnSessionWithNullStandardStreams) {
    TestDir dir;
    fs::path fifo = dir.path() / "report";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The braces give both commands one shared redirection, so the FIFO is opened once and the
    // reader sees a single end of file after both lines.
    std::string script = "{ cat /proc/self/stat; readlink /proc/self/fd/0; } > '" + fifo.string() + "'";
    ASSERT_TRUE(launch_detached({"sh", "-c", script}));
    std::string report = read_fifo(fifo);
    std::istringstream lines(report);
    std::string stat, stdin_target;
    std::getline(lines, stat);
    std::getline(lines, stdin_target);
    ASSERT_FALSE(stat.empty()) << report;
    // `cat` inherits the session of the launched shell, so its own entry is enough to check it.
    EXPECT_NE(stat_field(stat, 5), std::to_string(::getsid(0))) << stat;  // session
    EXPECT_EQ(stdin_target, "/dev/null");
}

TEST(LaunchDetached, FalseWhenTheProgramCannotRun) {
    EXPECT_FALSE(launch_detached({}));
    // Both forks succeed here; the failure comes back from exec through the pipe.
    EXPECT_FALSE(launch_detached({"/nonexistent/lumvale-no-such-program"}));
}

TEST(RunCapture, OutputOnlyForAProgramThatSucceedsInTime) {
    struct Case {
        std::vector<std::string> argv;
        double timeout;
        std::optional<std::string> out;
    } cases[] = {
        {{"echo", "hw.model"}, 10, "hw.model\n"},
        {{"sh", "-c", "echo partial; exit 3"}, 10, std::nullopt},
        {{"sh", "-c", "echo to-stderr >&2"}, 10, ""},
        {{"/nonexistent/lumvale-no-such-program"}, 10, std::nullopt},
        {{"sleep", "60"}, 0.2, std::nullopt},
        {{}, 10, std::nullopt},
    };
    // Output printed before a failure is dropped, while a successful program that prints nothing
    // gives an empty string, not an empty optional.
    for (const auto& c : cases) {
        EXPECT_EQ(run_capture(c.argv, c.timeout), c.out) << ::testing::PrintToString(c.argv);
    }
}

TEST(CurrentExecutable, IsThisTestProgram) {
    fs::path exe = current_executable();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_TRUE(fs::exists(exe));
    // Tied to the name of the test binary, so renaming that target means changing this line.
    EXPECT_EQ(exe.filename(), "lumvale_platform_tests");
    EXPECT_EQ(current_pid(), static_cast<long>(::getpid()));
}
