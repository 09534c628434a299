/*
 * Checks that a held lock shuts out a second open of the file, in this process and in a forked
 * one, and that failed opens throw.
 */
#include "platform/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using namespace lumvale::platform;

TEST(FileLock, ExcludesASecondHolderInThisProcessAndInAnother) {
    TestDir dir;
    auto path = dir.path() / "x.lock";
    {
        FileLock held = FileLock::acquire(path);
        EXPECT_FALSE(FileLock::try_acquire(path).has_value());
        pid_t child = ::fork();
        // _exit skips destructors: the child's copy of held shares the parent's open file, so
        // destroying it would release the parent's lock.
        if (child == 0) ::_exit(FileLock::try_acquire(path).has_value() ? 1 : 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
    }
    EXPECT_TRUE(FileLock::try_acquire(path).has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, AnUnopenableFileIsAnIoError) {
    TestDir dir;
    dir.write("file", "x");
    // "file" is a regular file, so nothing can be opened beneath it.
    EXPECT_THROW(FileLock::acquire(dir.path() / "file" / "x.lock"), IoError);
    EXPECT_THROW(FileLock::try_acquire(dir.path() / "file" / "x.lock"), IoError);
}
