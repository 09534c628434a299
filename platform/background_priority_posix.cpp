#include "platform/background_priority.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform/thread_id.h"

namespace lumvale::platform {

namespace {
constexpr int BACKGROUND_NICE = 10;
}

bool lower_current_thread_priority() {
#if defined(__linux__)
    // On Linux the nice value belongs to the thread, and new threads copy it.
    const auto tid = static_cast<id_t>(current_thread_id());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return false;
    if (now >= BACKGROUND_NICE) return true;
    return ::setpriority(PRIO_PROCESS, tid, BACKGROUND_NICE) == 0;
#else
    // Elsewhere the nice value is the whole process's: leave it.
    return false;
#endif
}

}  // namespace lumvale::platform
