/*
 * Starts programs through fork and exec and reports how that went. A detached launch forks twice
 * and learns of an exec failure through a pipe that a successful exec closes; a captured run forks
 * once, collects output until end of file or the deadline, then reaps the child. Both build the
 * argument array before forking and mark inherited descriptors to close on exec. The code keeps no
 * shared state.
 */
#include "platform/process.h"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace lumvale::platform {

namespace {

// argv as the C array exec wants; built before fork, since the child of a
// threaded process may only make async-signal-safe calls.
std::vector<char*> exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the caller's strings, so `argv` must stay unchanged until exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// In the child: every inherited descriptor above the standard three closes
// on exec, so the started program holds none of our files or locks.
void close_inherited_on_exec() {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
    // Marks the descriptors instead of closing them, so the report pipe still works if exec fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // An unknown or very large limit is capped, as the loop makes one call per possible
    // descriptor.
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void to_null(int fd, int flags) {
    int null = ::open("/dev/null", flags);
    if (null >= 0) {
        ::dup2(null, fd);
        // If `fd` was closed beforehand, open may return that very number, and closing it would
        // undo the redirection.
        if (null != fd) ::close(null);
    }
}

void write_errno_and_exit(int fd) {
    // Saved first, because write may change errno. Leaving by _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    int err = errno;
    ssize_t ignored = ::write(fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

pid_t wait_retrying(pid_t pid, int* status) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, 0);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

fs::path current_executable() {
#if defined(__linux__)
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    // The first call only fills in the needed size; this one writes the path, which may still
    // contain links.
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    char resolved[PATH_MAX];
    if (!::realpath(buf.c_str(), resolved)) return fs::path(buf.c_str());
    return fs::path(resolved);
#else
    return {};
#endif
}

long current_pid() { return static_cast<long>(::getpid()); }

bool launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    auto args = exec_args(argv);
    // The grandchild writes its errno here if it cannot start. Both ends close on exec, so success
    // shows up as end of file with no bytes.
    int report[2];
    if (::pipe(report) != 0) return false;
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);

    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child starts a new session and leaves at once, so
        // the program is adopted by init and never becomes our zombie.
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        // Sent through the same pipe, so a failed second fork also makes the launch report false.
        if (grandchild < 0) write_errno_and_exit(report[1]);
        if (grandchild > 0) ::_exit(0);
        to_null(STDIN_FILENO, O_RDONLY);
        to_null(STDOUT_FILENO, O_WRONLY);
        to_null(STDERR_FILENO, O_WRONLY);
        close_inherited_on_exec();
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        write_errno_and_exit(report[1]);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the intermediate child, which exits right after its fork, so this wait does not last
    // as long as the program.
    wait_retrying(child, &status);
    int err = 0;
    ssize_t n;
    do {
        // Blocks until the grandchild has either run exec or reported an error.
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Nothing read: the pipe closed on a successful exec.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv, double timeout_seconds) {
    if (argv.empty()) return std::nullopt;
    auto args = exec_args(argv);
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // When the pipe already landed on descriptor 1, closing it would lose the output.
        if (out[1] != STDOUT_FILENO) ::close(out[1]);
        to_null(STDIN_FILENO, O_RDONLY);
        to_null(STDERR_FILENO, O_WRONLY);
        close_inherited_on_exec();
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);

    using steady = std::chrono::steady_clock;
    auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(
                                         std::chrono::duration<double>(timeout_seconds));
    std::string output;
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        // Recomputed each round, so interruptions and a steady trickle of output cannot stretch
        // the limit: with 0.2 s, a round starting after 150 ms waits at most 50 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) {
            timed_out = true;
            break;
        }
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 means every write end is closed, normally because the program ended.
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Has to come before the wait, which would otherwise last until the program ended by itself.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    if (wait_retrying(pid, &status) < 0) return std::nullopt;
    // A failed exec exits with 127 and is therefore treated like any other failing program.
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace lumvale::platform

#endif  // !_WIN32
