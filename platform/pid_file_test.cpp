/*
 * Checks the file's exact content, what the reader refuses, and when deletion applies, each test
 * in a temporary folder of its own. Tests that need a foreign or malformed id write the file
 * directly instead of through write_pid_file.
 */
#include "platform/pid_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"

using namespace lumvale;
using namespace lumvale::platform;
namespace fs = std::filesystem;

TEST(PidFile, HoldsTheIdAsDigitsWithoutLineEnd) {
    TestDir dir;
    fs::path file = dir.path() / ".lumvale-app.pid";
    ASSERT_TRUE(write_pid_file(file));
    EXPECT_EQ(dir.read(".lumvale-app.pid"), std::to_string(::getpid()));
    EXPECT_EQ(read_pid_file(file), static_cast<long>(::getpid()));
}

TEST(PidFile, ReadingAcceptsDigitsOnly) {
    TestDir dir;
    struct Case {
        const char* content;
        std::optional<long> pid;
    } cases[] = {
        {"4242", 4242}, {"4242\n", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"12ab", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    // The reader is strict: a trailing line end, a sign or trailing letters void the whole
    // content, and the 23-digit number fails the length limit.
    for (const auto& c : cases) {
        dir.write("pid", c.content);
        EXPECT_EQ(read_pid_file(dir.path() / "pid"), c.pid) << "content: " << c.content;
    }
    EXPECT_EQ(read_pid_file(dir.path() / "missing"), std::nullopt);
}

TEST(PidFile, RemovedOnlyWhileItStillNamesThisProcess) {
    TestDir dir;
    fs::path file = dir.path() / "pid";
    // Id 1 belongs to init, so it cannot be this test's own id.
    dir.write("pid", "1");  // another window wrote it after us
    remove_pid_file_if_ours(file);
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(write_pid_file(file));
    remove_pid_file_if_ours(file);
    EXPECT_FALSE(fs::exists(file));
    remove_pid_file_if_ours(file);  // already gone: nothing happens
}

TEST(PidFile, AnUnwritablePlaceGivesFalse) {
    TestDir dir;
    dir.write("blocker", "a file where the folder should be");
    // `blocker` is a regular file, so no path can exist beneath it.
    EXPECT_FALSE(write_pid_file(dir.path() / "blocker" / "pid"));
}
