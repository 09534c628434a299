/*
 * Runs the server executable as a child process, learns its port from the line it prints and ends
 * it by signal. Admin commands and the server itself both start through spawn and are read by
 * read_pipes under a deadline. Construction first creates the two accounts on the data folder,
 * taking each token from the command's JSON answer, and then starts serving. pid_ holds the state,
 * above zero while a server runs and -1 after kill or stop, while port_ outlives both so that
 * restart can ask for it again.
 */
#include "tests/support/devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#ifndef LUMVALE_DEVSERVER_PATH
#error "LUMVALE_DEVSERVER_PATH must name the lumvale-devserver executable"
#endif

namespace fs = std::filesystem;
using Deadline = std::chrono::steady_clock::time_point;

namespace lumvale {

namespace {

constexpr auto START_LIMIT = std::chrono::seconds(60);
constexpr auto ADMIN_LIMIT = std::chrono::seconds(120);
constexpr int STOP_LIMIT_MS = 30000;

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
    int err = -1;  // its standard error, when captured
};

// Resetting the descriptor to -1 makes a second call harmless and tells read_pipes that this pipe
// has ended.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// fork + exec; the child dies with the thread that started it (a crashed
// test leaves no server running).
Child spawn(const std::vector<std::string>& argv, bool capture_stderr) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of other programs started meanwhile; a stray write end
    // would hold back the end of file. The copies made by dup2 lose the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (capture_stderr && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    // Built before the fork, so the child allocates nothing between fork and exec. The pointers
    // borrow from argv.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would send no signal; a changed parent pid
        // reveals that, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        if (capture_stderr) ::dup2(err[1], STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // While the parent held a write end, its own reads would never reach the end of file.
    if (capture_stderr) ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        if (capture_stderr) ::close(err[0]);
        throw std::runtime_error("fork failed");
    }
    return Child{pid, out[0], capture_stderr ? err[0] : -1};
}

// A passed deadline gives 0, not a negative number, which poll would take as waiting without
// limit.
int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the open descriptors until both ended or `stop(out)` holds; false
// when the deadline passed first.
template <class Stop>
bool read_pipes(Child& c, std::string& out, std::string& err, Deadline deadline, Stop stop) {
    char buf[4096];
    while ((c.out >= 0 || c.err >= 0) && !stop(out)) {
        pollfd fds[2];
        int n = 0;
        if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
        if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
        int rc = ::poll(fds, static_cast<nfds_t>(n), remaining_ms(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        for (int i = 0; i < n; ++i) {
            // A hang-up without data still has to be read: the 0 that read returns is what closes
            // the descriptor and ends the loop.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int& fd = fds[i].fd == c.out ? c.out : c.err;
            std::string& sink = fds[i].fd == c.out ? out : err;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) close_fd(fd);
            else sink.append(buf, static_cast<std::size_t>(got));
        }
    }
    return true;
}

// "exit 127" can mean that spawn's child never got as far as running the executable.
std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits up to `ms` for the child to exit; false when it still runs.
bool exits_within(pid_t pid, int ms) {
    // A pidfd turns readable when the process exits. Polling it does not reap the child, so
    // wait_for can still collect the status.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // no pidfd: wait without a bound
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    ::close(pidfd);
    return rc > 0;
}

std::string first_line(const std::string& text) {
    std::size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

}  // namespace

DevServer::DevServer() : DevServer(DevServerOptions{}) {}

// dir_ is declared before data_dir_ and so is constructed first, which makes dir_.path() valid
// here.
DevServer::DevServer(DevServerOptions options) : options_(std::move(options)), data_dir_(dir_.path() / "data") {
    auto token_of = [](const std::string& answer) {
        return nlohmann::json::parse(answer).at("token").get<std::string>();
    };
    admin_token_ = token_of(admin({"create-user", "--email", ADMIN_EMAIL, "--password", ADMIN_PASSWORD, "--admin",
                                   "--name", "Admin", "--link-machine", ADMIN_MACHINE, "--link-name", "admin-pc"}));
    user_token_ = token_of(admin({"create-user", "--email", USER_EMAIL, "--password", USER_PASSWORD, "--name",
                                  "User", "--grant", "*=rw", "--link-machine", USER_MACHINE, "--link-name",
                                  "user-pc"}));
    // Port 0 lets the system choose a free one; start reads the number from the server's output.
    start(0);
}

DevServer::~DevServer() {
    // An exception must not leave a destructor. The body runs before dir_ is destroyed, so the
    // server is gone before its folder is.
    try {
        if (running()) stop();
    } catch (...) {
    }
}

fs::path DevServer::binary() {
    const char* env = std::getenv("LUMVALE_DEVSERVER");
    // A variable that is set but empty counts as unset.
    return env && *env ? fs::path(env) : fs::path(LUMVALE_DEVSERVER_PATH);
}

std::string DevServer::url() const {
    return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string DevServer::admin(std::vector<std::string> args) const {
    if (args.empty()) throw std::invalid_argument("admin: no command");
    std::vector<std::string> argv = {binary().string(), args[0], "--data", data_dir_.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    Child c = spawn(argv, true);
    std::string out, err;
    // The stop test is never true, so both streams are read until the command closes them or the
    // limit passes.
    bool done = read_pipes(c, out, err, std::chrono::steady_clock::now() + ADMIN_LIMIT,
                           [](const std::string&) { return false; });
    close_fd(c.out);
    close_fd(c.err);
    // The kill has to come before wait_for, which would otherwise block on a command that hangs.
    if (!done) ::kill(c.pid, SIGKILL);
    int status = wait_for(c.pid);
    if (!done) throw std::runtime_error("lumvale-devserver " + args[0] + " did not finish in time");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("lumvale-devserver " + args[0] + " failed (" + describe_status(status) +
                                 "): " + err);
    }
    return out;
}

void DevServer::start(int port) {
    std::vector<std::string> argv = {binary().string(), "serve",     "--data", data_dir_.string(),
                                     "--host",          "127.0.0.1", "--port", std::to_string(port)};
    if (options_.tls) {
        argv.insert(argv.end(), {"--tls-cert", options_.tls->server_cert.string(), "--tls-key",
                                 options_.tls->server_key.string()});
    }
    Child c = spawn(argv, false);
    std::string out, unused;
    bool got = read_pipes(c, out, unused, std::chrono::steady_clock::now() + START_LIMIT,
                          [](const std::string& o) { return o.find('\n') != std::string::npos; });
    close_fd(c.out);
    const std::string prefix = "listening on 127.0.0.1:";
    std::string line = first_line(out);
    // got is also true when the child ended early and closed its output, so the line itself is
    // checked too; such a child is reported with its exit status and an empty line.
    if (!got || line.rfind(prefix, 0) != 0) {
        ::kill(c.pid, SIGKILL);
        int status = wait_for(c.pid);
        throw std::runtime_error("lumvale-devserver did not start (" + describe_status(status) + "): " +
                                 (got ? "printed '" + line + "'" : "no listening line in time"));
    }
    pid_ = c.pid;
    port_ = std::stoi(line.substr(prefix.size()));
}

std::string DevServer::link_device(const std::string& email, const std::string& password,
                                   const std::string& machine_id, const std::string& machine_name) const {
    httplib::Client client(url());
    if (options_.tls) client.set_ca_cert_path(options_.tls->ca_cert.string());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    nlohmann::json body = {{"email", email},
                           {"password", password},
                           {"otp", ""},
                           {"machine_name", machine_name},
                           {"machine_id", machine_id}};
    auto res = client.Post("/api/v1/link-device", body.dump(), "application/json");
    // An empty result means that no HTTP answer came at all, such as a refused connection or a
    // failed TLS handshake; a refusal by the server arrives as a status below.
    if (!res) throw std::runtime_error("link-device: no answer (" + httplib::to_string(res.error()) + ")");
    if (res->status != 200) {
        throw std::runtime_error("link-device: " + std::to_string(res->status) + " " + res->body);
    }
    return nlohmann::json::parse(res->body).at("token").get<std::string>();
}

void DevServer::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    // Waiting reaps the child, so the process is really gone when kill returns and restart can
    // follow at once.
    wait_for(pid_);
    pid_ = -1;
}

int DevServer::stop() {
    if (!running()) return 0;
    ::kill(pid_, SIGTERM);
    if (!exits_within(pid_, STOP_LIMIT_MS)) ::kill(pid_, SIGKILL);
    int status = wait_for(pid_);
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is reported the way shells do it: SIGKILL, signal 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void DevServer::restart() {
    if (running()) stop();
    start(port_);
}

}  // namespace lumvale
