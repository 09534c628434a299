/*
 * Runs a check without root rights: directly when the process has none, otherwise in a child that
 * switches to another user after the folder has been opened to it.
 */
#include "tests/support/unprivileged.h"

#include <unistd.h>

#include "tests/support/child_check.h"

namespace fs = std::filesystem;

namespace lumvale {

bool run_unprivileged(const fs::path& dir, const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    // The child must be able to reach the folder under test.
    std::error_code ec;
    // Reaching a folder needs search rights on each parent too, so the loop climbs until just
    // below the root directory.
    for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add, ec);
    }
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // Entries their owner cannot read stay closed, so a test that took rights away still meets
        // the refusal.
        if (it->is_directory(ec) && (it->status(ec).permissions() & fs::perms::owner_read) != fs::perms::none) {
            fs::permissions(it->path(), fs::perms::others_exec | fs::perms::others_read,
                            fs::perm_options::add, ec);
        } else if (it->is_regular_file(ec) &&
                   (it->status(ec).permissions() & fs::perms::owner_read) != fs::perms::none) {
            fs::permissions(it->path(), fs::perms::others_read, fs::perm_options::add, ec);
        }
    }
    // The group goes first: once the user id is no longer root, setgid would be refused.
    return check_in_child([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }, check);
}

}  // namespace lumvale
