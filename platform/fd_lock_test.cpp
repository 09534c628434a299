/*
 * Checks which locks exclude each other and what frees them, using separate opens of one temporary
 * file within a single process. Each test opens the file, locks through one descriptor and tries
 * through another. The non-blocking lock serves as the probe, because it answers at once where a
 * waiting one would hang the test.
 */
#include "platform/fd_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

// Two opens of one lock file stand for two processes: the lock belongs to
// the open file on both systems.
int open_rw(const fs::path& p) {
#ifdef _WIN32
    return ::_wopen(p.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
#endif
}

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

struct TempLockFile {
    // Takes the running test's name, so it can only be created inside a test: elsewhere
    // current_test_info() is null.
    fs::path path = fs::temp_directory_path() / ("lumvale-fdlock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~TempLockFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

TEST(FdLock, HolderExcludesTheNextAsTheTableSays) {
    struct Case {
        const char* name;
        FdLock first;
        // Must never have to wait: the first holder is on this same thread and could not let go.
        FdLock second;
        int second_result;
    } cases[] = {
        {"exclusive then exclusive-now", FdLock::exclusive_now, FdLock::exclusive_now, EWOULDBLOCK},
        {"shared then exclusive-now", FdLock::shared, FdLock::exclusive_now, EWOULDBLOCK},
        {"shared then shared", FdLock::shared, FdLock::shared, 0},
        {"blocking exclusive then exclusive-now", FdLock::exclusive, FdLock::exclusive_now, EWOULDBLOCK},
    };
    for (const auto& c : cases) {
        TempLockFile f;
        int a = open_rw(f.path);
        int b = open_rw(f.path);
        ASSERT_GE(a, 0) << c.name;
        ASSERT_GE(b, 0) << c.name;
        EXPECT_EQ(lock_fd(a, c.first), 0) << c.name;
        EXPECT_EQ(lock_fd(b, c.second), c.second_result) << c.name;
        // Closing also drops the locks, so the next row starts with a free file.
        close_fd(a);
        close_fd(b);
    }
}

TEST(FdLock, UnlockOrCloseFreesTheFile) {
    TempLockFile f;
    int a = open_rw(f.path);
    int b = open_rw(f.path);
    ASSERT_EQ(lock_fd(a, FdLock::exclusive_now), 0);
    ASSERT_EQ(lock_fd(b, FdLock::exclusive_now), EWOULDBLOCK);
    EXPECT_EQ(lock_fd(a, FdLock::unlock), 0);
    EXPECT_EQ(lock_fd(b, FdLock::exclusive_now), 0);
    // `b` is closed while it holds the lock and without unlocking; `a` is still open but gave its
    // lock up above, so it does not stand in the way of `c`.
    close_fd(b);
    int c = open_rw(f.path);
    EXPECT_EQ(lock_fd(c, FdLock::exclusive_now), 0) << "closing released the lock";
    close_fd(c);
    close_fd(a);
}

TEST(FdLock, ABadDescriptorIsAnError) { EXPECT_NE(lock_fd(-1, FdLock::exclusive_now), 0); }

}  // namespace
}  // namespace lumvale::platform
