/*
 * Forks, runs both functions in the child and carries the verdict back as its exit status.
 */
#include "tests/support/child_check.h"

#include <sys/wait.h>
#include <unistd.h>

namespace lumvale {

bool check_in_child(const std::function<bool()>& prepare, const std::function<bool()>& check) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        bool ok = false;
        try {
            ok = prepare() && check();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lumvale
