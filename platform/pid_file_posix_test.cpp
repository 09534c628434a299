#include "platform/pid_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_dir.h"

// The exit handler seen from a forked child: a Windows death test starts
// the program afresh instead, with a temporary folder of its own.
using namespace lumvale;
using namespace lumvale::platform;
namespace fs = std::filesystem;

TEST(PidFile, DeletedWhenTheProcessExitsNormally) {
    TestDir dir;
    fs::path file = dir.path() / "pid";
    auto run = [&](bool overwritten) {
        write_pid_file(file);
        remove_pid_file_at_exit(file);
        if (overwritten) dir.write("pid", "1");
        std::exit(0);
    };
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.read("pid"), "1");
}
