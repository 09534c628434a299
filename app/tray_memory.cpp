#include "app/tray_memory.h"

#include <dlfcn.h>
#include <malloc.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <sys/types.h>

#include <cstddef>
#include <string>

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
        // Freed pages go back at once rather than after the allocator's
        // decay time (MADV_FREE'd pages would still count as resident), in
        // arenas made since the last call too.
        unsigned narenas = 0;
        std::size_t len = sizeof(narenas);
        if (mallctl("arenas.narenas", &narenas, &len, nullptr, 0) == 0) {
            ssize_t zero = 0;
            for (unsigned i = 0; i < narenas; ++i) {
                const std::string base = "arena." + std::to_string(i);
                mallctl((base + ".dirty_decay_ms").c_str(), nullptr, nullptr, &zero, sizeof(zero));
                mallctl((base + ".muzzy_decay_ms").c_str(), nullptr, nullptr, &zero, sizeof(zero));
            }
        }
        // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace lumvale
