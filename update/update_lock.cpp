/*
 * Keeps one file lock for the whole process in held_lock, with lock_mutex guarding each take and
 * release. Destroying the stored FileLock is what gives the lock up.
 */
#include "update/update_lock.h"

#include <mutex>
#include <optional>

#include "app/conf/home_paths.h"
#include "platform/file_lock.h"

namespace lumvale {

namespace {

std::mutex lock_mutex;
std::optional<platform::FileLock> held_lock;  // _UPDATE_LOCK_FH

}  // namespace

bool _acquire_update_lock(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(lock_mutex);
    // Checked before the file is touched, so a second take cannot replace the stored lock.
    if (held_lock) return false;
    try {
        auto lock = platform::FileLock::try_acquire(path);
        if (!lock) return false;
        held_lock.emplace(std::move(*lock));
        return true;
    } catch (...) {
        return false;
    }
}

bool _acquire_update_lock() { return _acquire_update_lock(home_paths().update_lock); }

void _release_update_lock() {
    std::lock_guard<std::mutex> guard(lock_mutex);
    held_lock.reset();
}

}  // namespace lumvale
