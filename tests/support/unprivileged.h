// Permission tests must mean the same when the suite runs as root (as CI
// does), where every file is readable: the check then runs in a child
// process that has dropped to the "nobody" user.
#pragma once

#include <filesystem>
#include <functional>

namespace lumvale {

// Runs `check` without root rights and returns what it returned. As an
// ordinary user it runs in this process; as root, in a forked child that
// switches to uid/gid 65534 first (so `dir` is opened to everyone first).
bool run_unprivileged(const std::filesystem::path& dir, const std::function<bool()>& check);

}  // namespace lumvale
