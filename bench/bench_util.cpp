/*
 * Times work, runs commands and gathers resource figures for the benchmarks. One monotonic clock
 * underlies the timings, whether of a callback, a curl batch or a forked child. Failures to start
 * or finish a command surface as exceptions, so a benchmark doesn't print a figure for work that
 * failed. The tree helpers pick a repeatable set of files and link them into a scratch root.
 */
#include "bench/bench_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>

#include "engine/http_client.h"

namespace lumvale::bench {

double now_seconds() {
    using namespace std::chrono;
    // The steady clock isn't moved by changes to the system time; only differences between two
    // readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double best_of(int runs, const std::function<void()>& fn) {
    // With runs at 0 the callback isn't called and this huge value is returned.
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        double t0 = now_seconds();
        fn();
        best = std::min(best, now_seconds() - t0);
    }
    return best;
}

void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string capture_shell(const std::string& command) {
    // The deleter is pclose, which a popen stream needs, so the child is reaped even when
    // appending to the string throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    return out;
}

double peak_rss_mib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in KiB, hence one division to reach MiB.
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

double read_files_parallel(const std::vector<std::string>& paths, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<double> total{0};
    auto worker = [&] {
        std::vector<char> buf(1 << 20);
        double bytes = 0;
        // fetch_add hands each index to one thread, so no file is read twice; a thread stops once
        // its index is past the end.
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
            int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            // A file that can't be opened adds nothing to the total.
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0) bytes += static_cast<double>(n);
            ::close(fd);
        }
        // Each thread sums privately and publishes once. A failed exchange reloads cur with the
        // current total, so the retry adds to the fresh value.
        double cur = total.load();
        while (!total.compare_exchange_weak(cur, cur + bytes)) {
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: threads = 4 spawns three, and 0 or 1
    // spawns none.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    return total.load();
}

double openssl_sha256_mbps(int seconds) {
    // The last line reads "sha256  <rate for 1048576-byte blocks>k" (1000-byte units).
    std::string out = capture_shell("openssl speed -evp sha256 -bytes 1048576 -seconds " +
                                    std::to_string(seconds) + " 2>/dev/null");
    std::smatch m;
    std::regex line(R"(sha256\s+([0-9.]+)k)");
    if (!std::regex_search(out, m, line)) throw std::runtime_error("cannot read openssl speed output");
    // Thousands of bytes per second to MB/s: 2000000.00k gives 2000.
    return std::stod(m[1]) / 1000.0;
}

namespace {

// Quotes a value for a curl config file, where a quote or backslash inside double quotes needs a
// backslash before it.
std::string curl_quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

double curl_parallel(const std::string& base, const std::string& token, const std::vector<CurlItem>& items,
                     bool upload, int parallel, const std::filesystem::path& work) {
    const std::filesystem::path cfg = work / "curl.cfg";
    std::ofstream f(cfg);
    f << "header = " << curl_quoted("Authorization: Bearer " + token) << "\n";
    // An Expect header with no value makes curl leave it out, so uploads don't pause for a 100
    // Continue reply.
    f << "header = \"Expect:\"\nsilent\nshow-error\nfail\n";
    for (const auto& item : items) {
        f << "url = "
          << curl_quoted(base + "/api/v1/file" + query_string({{"path", item.relpath}, {"mtime", "1700000000.5"}}))
          << "\n";
        if (upload) {
            f << "upload-file = " << curl_quoted(item.local.string()) << "\n";
            f << "output = \"/dev/null\"\n";
        } else {
            f << "create-dirs\noutput = " << curl_quoted(item.local.string()) << "\n";
        }
    }
    // Flushes the config to disk before curl reads it; the clock starts afterwards, so writing it
    // isn't timed.
    f.close();
    const double t0 = now_seconds();
    run_shell("curl --no-progress-meter --parallel --parallel-max " + std::to_string(parallel) + " -K '" +
              cfg.string() + "'");
    return now_seconds() - t0;
}

ChildRun run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& log) {
    if (argv.empty()) throw std::invalid_argument("run_measured: no program");
    const double t0 = now_seconds();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // Runs in the child only, so the parent's environment stays unchanged. putenv keeps the
        // pointer, and env lives until execvp replaces the process.
        for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
        // The descriptor itself closes on exec, but the copies dup2 makes as 1 and 2 don't inherit
        // that flag and stay open.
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
    // wait4 returns the usage record along with the status of this one child; a signal that
    // interrupts the wait just repeats it.
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("wait failed: ") + std::strerror(errno));
    }
    ChildRun run;
    run.seconds = now_seconds() - t0;
    // A child killed by signal 9 gives 137; a program that couldn't be executed gives 127.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.user_s = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
    run.sys_s = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
    run.peak_rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    return run;
}

std::vector<std::string> tree_files(const std::filesystem::path& tree, std::size_t limit) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(tree)) {
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), tree).generic_string());
    }
    // Directory iteration has no fixed order, so sorting must come before the cut for the same
    // limit to pick the same files.
    std::sort(out.begin(), out.end());
    if (out.size() > limit) out.resize(limit);
    return out;
}

void link_tree(const std::filesystem::path& tree, const std::vector<std::string>& files,
               const std::filesystem::path& root) {
    for (const auto& rel : files) {
        std::filesystem::create_directories((root / rel).parent_path());
        // Hard links need both trees on one filesystem, and creation throws if the target already
        // exists.
        std::filesystem::create_hard_link(tree / rel, root / rel);
    }
}

}  // namespace lumvale::bench
