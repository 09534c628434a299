/*
 * Starts a program in a forked child with its output sent to a log, then reaps it with wait4,
 * whose usage record covers that child rather than everything the benchmark has started.
 */
#include "bench/million_child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "bench/bench_util.h"

namespace lumvale::bench {

namespace {

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

ChildCost run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::filesystem::path& log) {
    if (argv.empty()) throw std::invalid_argument("run_child: no program");
    const double t0 = now_seconds();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
        // The copies dup2 makes on 1 and 2 survive the exec, while O_CLOEXEC closes this
        // descriptor. If the log cannot be opened, the child keeps the parent's output.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // A signal can interrupt the wait before the child ends, so EINTR only repeats it.
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("wait failed: ") + std::strerror(errno));
    }
    ChildCost c;
    c.wall_s = now_seconds() - t0;
    // A child killed by signal 9 gives 137; a failed exec gives 127.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux counts the children the child waited for in the same record.
    c.user_s = seconds_of(ru.ru_utime);
    c.sys_s = seconds_of(ru.ru_stime);
    // Linux reports ru_maxrss in KiB: 614400 becomes 600 MiB.
    c.peak_rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    return c;
}

}  // namespace lumvale::bench
