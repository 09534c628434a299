/*
 * Turns each FdLock into a flock() operation and repeats the call while signals interrupt it; any
 * other failure is returned at once as its errno value.
 */
#include "platform/fd_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace lumvale::platform {

int lock_fd(int fd, FdLock op) {
    int how = LOCK_UN;
    switch (op) {
        case FdLock::shared: how = LOCK_SH; break;
        case FdLock::exclusive: how = LOCK_EX; break;
        case FdLock::exclusive_now: how = LOCK_EX | LOCK_NB; break;
        case FdLock::unlock: how = LOCK_UN; break;
    }
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        return errno;
    }
    return 0;
}

}  // namespace lumvale::platform
