#include "tests/support/no_new_threads.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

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
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            rlimit none{0, 0};
            if (::setrlimit(RLIMIT_NPROC, &none) != 0 || thread_starts()) ::_exit(2);
            bool ok = false;
            try {
                ok = check();
            } catch (...) {
                ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

}  // namespace lumvale
