/*
 * Asks the system for the thread id, through pthread on Apple systems and the raw gettid call
 * elsewhere.
 */
#include "platform/thread_id.h"

#if defined(__APPLE__)
#include <pthread.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace lumvale::platform {

long current_thread_id() {
#if defined(__APPLE__)
    __uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return static_cast<long>(id);
#else
    return static_cast<long>(::syscall(SYS_gettid));
#endif
}

}  // namespace lumvale::platform
