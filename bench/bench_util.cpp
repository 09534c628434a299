#include "bench/bench_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>

namespace lumvale::bench {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double best_of(int runs, const std::function<void()>& fn) {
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
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

double read_files_parallel(const std::vector<std::string>& paths, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<double> total{0};
    auto worker = [&] {
        std::vector<char> buf(1 << 20);
        double bytes = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
            int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0) bytes += static_cast<double>(n);
            ::close(fd);
        }
        double cur = total.load();
        while (!total.compare_exchange_weak(cur, cur + bytes)) {
        }
    };
    std::vector<std::thread> pool;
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
    return std::stod(m[1]) / 1000.0;
}

}  // namespace lumvale::bench
