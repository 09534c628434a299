/*
 * Kills the process at a chosen step, picked once from the environment. The first call to either
 * public function parses the variable into a shared target; each later kill_point compares its
 * name with that target and counts matching hits. Arming also hooks the atomic writer, which turns
 * each temporary file's name into a kill point.
 */
#include "engine/kill_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/atomic_write.h"

namespace lumvale {

namespace {

struct Target {
    bool armed = false;
    std::string name;
    long long nth = 0;
    // Atomic, so that when several threads reach the point together exactly one of them sees the
    // n-th hit.
    std::atomic<long long> hits{0};
};

Target& target() {
    static Target t;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* wanted = std::getenv("LUMVALE_KILL_AT");
        if (!wanted) return;
        std::string s(wanted);
        // The last '#' splits name from count: "write:.state#2" means the second hit of
        // "write:.state". Without a '#' the count is 1. A count that is no number parses as 0 and
        // leaves the target unarmed.
        std::size_t hash = s.rfind('#');
        t.name = s.substr(0, hash);
        t.nth = hash == std::string::npos ? 1 : std::atoll(s.c_str() + hash + 1);
        t.armed = !t.name.empty() && t.nth > 0;
    });
    return t;
}

}  // namespace

void kill_point(std::string_view name) {
    Target& t = target();
    if (!t.armed || name != t.name) return;
    if (t.hits.fetch_add(1) + 1 == t.nth) ::kill(::getpid(), SIGKILL);
}

void arm_kill_points_from_env() {
    if (!target().armed) return;
    set_atomic_write_before_rename_hook([](const std::filesystem::path& temp) {
        // The temporary's name carries the target's: ".state-x", ".config-x",
        // ".events-x", "transfer.json.<pid>.<n>".
        std::string name = temp.filename().string();
        // The search starts at index 1, so a leading '-' does not produce an empty prefix.
        // ".state-x" becomes "write:.state"; a name without a later '-' is used whole.
        std::size_t cut = name.find('-', 1);
        kill_point("write:" + (cut == std::string::npos ? name : name.substr(0, cut)));
    });
}

}  // namespace lumvale
