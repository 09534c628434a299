/*
 * Walks /proc to find processes by owner, executable and argument, then ends them in two stages.
 * The numeric directory names give the ids; each candidate must pass the three tests, and one that
 * cannot be read simply does not match. Ending works on a single list taken at the start, so a
 * process launched during the wait is not signalled. No state is kept between calls.
 */
#include "platform/own_processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

namespace lumvale::platform {
namespace {

namespace fs = std::filesystem;

// Inode numbers are unique only within one filesystem, so the device has to match as well.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The executable a process runs, by device and inode: /proc/<pid>/exe names
// the running image even when its path was replaced since; a process of
// another user cannot be inspected that way and never matches.
bool runs_executable(const fs::path& proc_dir, const struct stat& exe_stat) {
    struct stat st {};
    if (::stat((proc_dir / "exe").c_str(), &st) != 0) return false;
    return same_file(st, exe_stat);
}

bool owned_by_me(const fs::path& proc_dir) {
    struct stat st {};
    return ::stat(proc_dir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool has_argument(const fs::path& proc_dir, const std::string& wanted) {
    std::ifstream in(proc_dir / "cmdline", std::ios::binary);
    if (!in) return false;
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t start = all.find('\0');  // skip argv[0]
    // Arguments are separated by NUL bytes, and `start` sits on the NUL before the next one. For
    // `app\0--tray\0` it begins at 3, `end` is 10 and the length 10 - 3 - 1 = 6 fits `--tray`;
    // otherwise `start` becomes 10 and the loop stops at the end of the text.
    while (start != std::string::npos && start + 1 < all.size()) {
        size_t end = all.find('\0', start + 1);
        if (all.compare(start + 1, (end == std::string::npos ? all.size() : end) - start - 1, wanted) == 0 &&
            (end == std::string::npos ? all.size() : end) - start - 1 == wanted.size())
            return true;
        start = end;
    }
    return false;
}

std::optional<long> pid_of(const std::string& name) {
    // /proc also holds entries such as `self` that are not process ids.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(name);
}

// A process that has ended but is not yet reaped by its parent (a zombie)
// counts as gone: it holds nothing and can receive no signal.
bool alive(long pid) {
    // Signal 0 delivers nothing and just tests that the id exists; EPERM means it exists but
    // belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    size_t close = line.rfind(')');
    // The state letter follows the command name, which may itself contain `)`, hence the search
    // from the right. In `42 (sh) Z 1` the bracket is at 6 and the letter at 8. A line too short
    // to hold a state counts as alive.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

std::vector<long> own_processes(const fs::path& exe, const std::string& switch_arg) {
    std::vector<long> found;
    struct stat exe_stat {};
    if (exe.empty() || ::stat(exe.c_str(), &exe_stat) != 0) return found;
    const long me = static_cast<long>(::getpid());
    std::error_code ec;
    fs::directory_iterator it("/proc", ec), end;
    // An error while opening or advancing ends the walk, and what was found so far is returned.
    for (; !ec && it != end; it.increment(ec)) {
        auto pid = pid_of(it->path().filename().string());
        if (!pid || *pid == me) continue;
        const fs::path& dir = it->path();
        if (owned_by_me(dir) && runs_executable(dir, exe_stat) && has_argument(dir, switch_arg)) found.push_back(*pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int end_own_processes(const fs::path& exe, const std::string& switch_arg, double grace_seconds) {
    try {
        auto pids = own_processes(exe, switch_arg);
        for (long pid : pids) ::kill(static_cast<pid_t>(pid), SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
        auto still_there = [&] {
            return std::any_of(pids.begin(), pids.end(), [](long pid) { return alive(pid); });
        };
        // Polling ends as soon as the last process is gone; a grace of 0 skips the wait.
        while (still_there() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (long pid : pids)
            if (alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        return static_cast<int>(pids.size());
    } catch (...) {
        return 0;
    }
}

}  // namespace lumvale::platform
