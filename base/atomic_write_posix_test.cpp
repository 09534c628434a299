/*
 * Checks the permission bits of the finished file, and that a process killed just before the
 * rename leaves the old content in place.
 */
#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/json_file.h"
#include "tests/support/test_dir.h"

// File modes and a killed writer: POSIX only (modes, fork).
namespace fs = std::filesystem;
using namespace lumvale;

TEST(AtomicWrite, OwnerOnlyModeAlsoWhenTheFixedTemporaryNameExisted) {
    TestDir dir;
    fs::path target = dir.path() / "config.json";
    dir.write("config.json.tmp", "stale");
    ::chmod((dir.path() / "config.json.tmp").c_str(), 0644);
    // The fixed name is opened without O_EXCL, so the stale file's 0644 persists until
    // narrow_to_owner; the rename then carries 0600 to the target.
    atomic_write(target, "{}", {.temp_name = "config.json.tmp", .owner_only = true});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, CrashBetweenWriteAndRenameKeepsPreviousFile) {
    TestDir dir;
    fs::path target = dir.path() / "state.json";
    atomic_write(target, "{\"last_rev\": 7}");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so the hook exists in the child alone.
        set_atomic_write_before_rename_hook([](const fs::path&) { ::kill(::getpid(), SIGKILL); });
        atomic_write(target, "{\"last_rev\": 8}", {.temp_prefix = ".state-"});
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Shows that the child died by a signal and did not run on to _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_json_file(target)["last_rev"], 7);
}

