#include "tests/support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lumvale {

bool run_unprivileged(const fs::path& dir, const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    // The child must be able to reach the folder under test.
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add, ec);
    }
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_directory(ec) && (it->status(ec).permissions() & fs::perms::owner_read) != fs::perms::none) {
            fs::permissions(it->path(), fs::perms::others_exec | fs::perms::others_read,
                            fs::perm_options::add, ec);
        } else if (it->is_regular_file(ec) &&
                   (it->status(ec).permissions() & fs::perms::owner_read) != fs::perms::none) {
            fs::permissions(it->path(), fs::perms::others_read, fs::perm_options::add, ec);
        }
    }
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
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
}

}  // namespace lumvale
