// Advisory locks on an open file, shared or exclusive, held by the open
// file (so two holders in one process exclude each other as two processes
// do) and dropped when it is closed, however the process ends.
//
// POSIX: flock on the whole file. Windows: a one-byte region lock on the
// file's first byte (the C runtime's _locking with LK_NBLCK for the
// non-blocking exclusive lock, LockFileEx for the others). Windows enforces
// region locks on reads and writes through other handles, so there the
// locked file should be one that nobody reads or writes (sync.lock).
#pragma once

namespace lumvale::platform {

enum class FdLock {
    shared,         // waits
    exclusive,      // waits
    exclusive_now,  // does not wait: EWOULDBLOCK when someone holds the file
    unlock,
};

// 0 once done, else the errno value of the failure (EWOULDBLOCK for a held
// exclusive_now lock). Interrupted waits are resumed.
int lock_fd(int fd, FdLock op);

}  // namespace lumvale::platform
