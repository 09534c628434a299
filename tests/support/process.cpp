/*
 * Starts executables with fork and execv and collects how they ended. run_process builds on
 * spawn_process: the output goes to files in a fresh temporary folder, so a child that prints a
 * lot cannot block on a full pipe, and the files are read only after wait_status has reaped the
 * child. Whoever calls spawn_process directly has to reap the pid.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/json_file.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv wants a null-terminated array and searches no PATH, so argv[0] must be a path; when it
    // cannot be started, the child ends with 127.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int wait_status(pid_t pid, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which lets the loop look at the deadline.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit with 3 gives 3; a child killed at the deadline (SIGKILL, 9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const fs::path& log_prefix) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = ::open((log_prefix.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open((log_prefix.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        // Does not return, so the child never runs on into the parent's code.
        exec_child(argv, env);
    }
    return pid;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          double timeout_s) {
    char tmpl[] = "/tmp/lumvale-proc-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    fs::path prefix = fs::path(tmpl) / "p";
    pid_t pid = spawn_process(argv, env, prefix);
    ProcessResult r;
    r.status = wait_status(pid, timeout_s);
    r.out = read_file_text(prefix.string() + ".out");
    r.err = read_file_text(prefix.string() + ".err");
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return r;
}

fs::path client_binary() { return fs::path(LUMVALE_SUPPORT_BUILD_DIR) / "engine" / "lumvale_client"; }

}  // namespace lumvale
