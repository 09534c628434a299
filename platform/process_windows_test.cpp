/*
 * Starts real child processes through cmd and compares what run_capture and launch_detached return
 * with fixed results, so the command-line quoting and the handle set-up are tested together.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace lumvale::platform {
namespace {

TEST(ProcessWindows, FactsAboutThisProcess) {
    EXPECT_EQ(current_pid(), static_cast<long>(::GetCurrentProcessId()));
    auto exe = current_executable();
    EXPECT_TRUE(exe.is_absolute()) << exe.string();
    EXPECT_EQ(exe.extension(), ".exe");
}

TEST(ProcessWindows, RunCaptureGivesStandardOutputOfASuccessfulRun) {
    // The quoting case works because cmd's echo prints its raw command line: the argument a "b" c
    // comes back with the outer quotes and backslashes that were added to it.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<std::string> expected;
    } cases[] = {
        {"echo", {"cmd", "/c", "echo hello"}, std::string("hello\r\n")},
        {"an argument with blanks and quotes", {"cmd", "/c", "echo", "a \"b\" c"}, std::string("\"a \\\"b\\\" c\"\r\n")},
        {"non-zero exit", {"cmd", "/c", "exit 3"}, std::nullopt},
        {"no such program", {"lumvale-no-such-program.exe"}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    // Comparing optionals keeps a failed run (nullopt) apart from a successful one that printed
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(run_capture(c.argv, 30.0), c.expected) << c.name;
}

TEST(ProcessWindows, LaunchDetachedStartsOnlyWhatExists) {
    EXPECT_TRUE(launch_detached({"cmd", "/c", "exit 0"}));
    EXPECT_FALSE(launch_detached({"lumvale-no-such-program.exe"}));
    EXPECT_FALSE(launch_detached({}));
}

}  // namespace
}  // namespace lumvale::platform
