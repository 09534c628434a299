#include "tests/support/no_new_threads.h"

#include <sys/resource.h>

#include <system_error>
#include <thread>

#include "tests/support/child_check.h"
#include "tests/support/unprivileged.h"

namespace lumvale {

namespace {

bool thread_starts() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

bool run_without_new_threads(const std::filesystem::path& dir, const std::function<bool()>& check) {
    return run_unprivileged(dir, [&] {
        // A child of its own: the limit must not outlive the check.
        return check_in_child(
            [] {
                rlimit none{0, 0};
                return ::setrlimit(RLIMIT_NPROC, &none) == 0 && !thread_starts();
            },
            check);
    });
}

}  // namespace lumvale
