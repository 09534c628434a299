#include "app/tray_memory.h"

#include <dlfcn.h>
#include <malloc.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstddef>

namespace lumvale {

void use_small_pages() {
#if defined(__linux__) && defined(PR_SET_THP_DISABLE)
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
}

void release_free_memory() {
    // Looked up at run time: the shipped programs link jemalloc, tests and
    // builds without it use glibc's allocator.
    using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
    static const auto mallctl = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    if (mallctl) {
        // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace lumvale
