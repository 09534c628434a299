// The staging lock ~/.lumvale-update.lock: only one process of the user
// checks, downloads and stages at a time. Held only for one check.
//
// The handle is process-wide and not re-entrant: a second check in the same
// process finds the lock held and ends, as one in another process does.
#pragma once

#include <filesystem>

namespace lumvale {

// `_acquire_update_lock`: true when this process now holds the lock at
// `path`; false at once when it is held (by this or another process) or
// the file cannot be opened.
bool _acquire_update_lock(const std::filesystem::path& path);
bool _acquire_update_lock();  // ~/.lumvale-update.lock

// `_release_update_lock`: unlocks and forgets the handle; safe when not held.
void _release_update_lock();

// Holds the lock for one scope when it could be taken.
class UpdateLockHold {
public:
    explicit UpdateLockHold(const std::filesystem::path& path) : held_(_acquire_update_lock(path)) {}
    ~UpdateLockHold() {
        if (held_) _release_update_lock();
    }
    UpdateLockHold(const UpdateLockHold&) = delete;
    UpdateLockHold& operator=(const UpdateLockHold&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

}  // namespace lumvale
