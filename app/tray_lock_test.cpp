// One agent per user: the lock file and its process id.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/tray_lock.h"
#include "platform/file_lock.h"
#include "tests/support/test_dir.h"

using namespace lumvale;

TEST(TrayLock, HeldByThisProcessWritesItsId) {
    TestDir home;
    const auto path = home.path() / ".lumvale-tray.lock";
    home.write(".lumvale-tray.lock", "99999999 stale text");
    ASSERT_TRUE(acquire_single_instance_lock(path));
    EXPECT_EQ(home.read(".lumvale-tray.lock"), std::to_string(::getpid()));
    EXPECT_TRUE(acquire_single_instance_lock(path));  // asking again is harmless

    // Another process is refused while this one holds it.
    pid_t child = ::fork();
    if (child == 0) ::_exit(platform::FileLock::try_acquire(path) ? 0 : 3);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_EQ(home.read(".lumvale-tray.lock"), std::to_string(::getpid()));
}

TEST(TrayLock, RefusedWhileAnotherHolderHasIt) {
    TestDir home;
    const auto path = home.path() / "other.lock";
    auto holder = platform::FileLock::try_acquire(path);
    ASSERT_TRUE(holder.has_value());
    home.write("other.lock", "12345");
    EXPECT_FALSE(acquire_single_instance_lock(path));
    EXPECT_EQ(home.read("other.lock"), "12345");  // the holder's id stays
}
