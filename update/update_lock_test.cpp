/*
 * Walks one lock file through takes and releases, first by direct calls and then through
 * UpdateLockHold. The lock is process-wide, so each step depends on the state the one before it
 * left.
 */
#include "update/update_lock.h"

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"

namespace lumvale {
namespace {

TEST(UpdateLock, HeldOncePerProcessUntilReleased) {
    TestDir dir;
    const auto path = dir.path() / ".lumvale-update.lock";
    _release_update_lock();  // safe when not held
    struct Step {
        const char* name;
        bool release_first;
        bool acquired;
    } steps[] = {
        {"first take", false, true},
        {"second take in the same process", false, false},
        {"again after release", true, true},
        {"held again", false, false},
    };
    for (const auto& s : steps) {
        if (s.release_first) _release_update_lock();
        EXPECT_EQ(_acquire_update_lock(path), s.acquired) << s.name;
    }
    {
        // This scope failed to take the lock, so its destructor leaves it alone and the explicit
        // release below is still needed.
        UpdateLockHold hold(path);
        EXPECT_FALSE(hold.held()) << "a scope does not take a lock the process holds";
    }
    _release_update_lock();
    {
        UpdateLockHold hold(path);
        EXPECT_TRUE(hold.held());
        EXPECT_FALSE(_acquire_update_lock(path));
    }
    EXPECT_TRUE(_acquire_update_lock(path)) << "the scope released it";
    _release_update_lock();
    // Releasing unlocks the file but leaves it on disk, so its existence does not mean the lock is
    // held.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(_acquire_update_lock(dir.path() / "no-such-folder" / "x.lock")) << "unopenable file";
}

}  // namespace
}  // namespace lumvale
