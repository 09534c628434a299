// Local scan figures against baselines taken in the same run:
//  - a no-change scan of tree A (100,000 files, all hashes reusable) against
//    `find -printf '%s %T@'` over the same tree;
//  - hashing new data (one 1 GiB file; tree A from scratch) against one core
//    of `openssl speed -evp sha256`;
//  - hashing tree A from scratch on both cores against the same scan held to
//    one core (a child process pinned to CPU 0), the gain from the second core.
// Usage: scan_bench FIXTURES_DIR   (FIXTURES_DIR/A and FIXTURES_DIR/C/one-gib.bin)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_util.h"
#include "engine/scan.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

// Best wall time of `fn` run `runs` times in a child process allowed on CPU 0
// only; negative when the child fails.
double best_of_on_one_core(int runs, const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        double s = -1;
        if (::sched_setaffinity(0, sizeof one, &one) == 0) s = best_of(runs, fn);
        ssize_t n = ::write(fds[1], &s, sizeof s);
        ::_exit(n == static_cast<ssize_t>(sizeof s) ? 0 : 1);
    }
    ::close(fds[1]);
    double s = -1;
    if (::read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FIXTURES_DIR\n");
        return 2;
    }
    fs::path fixtures = argv[1];
    fs::path tree_a = fixtures / "A";
    fs::path tree_c = fixtures / "C";

    // Warm the caches once so both sides read from memory.
    FileMap base = scan_local(tree_a, {});
    std::printf("tree A: %zu files\n", base.size());

    double find_s = best_of(5, [&] { run_shell("find '" + tree_a.string() + "' -printf '%s %T@\\n' >/dev/null"); });
    std::size_t n = 0;
    double scan_s = best_of(5, [&] { n = scan_local(tree_a, base).size(); });
    std::printf("no-change scan: %.3f s, find -printf: %.3f s, ratio %.2fx (target <= 1.30x)\n", scan_s,
                find_s, scan_s / find_s);

    double openssl_mbps = openssl_sha256_mbps(3);
    std::printf("openssl speed sha256 (1 core, 1 MiB blocks): %.0f MB/s\n", openssl_mbps);

    double bytes_c = 0;
    for (auto& e : fs::directory_iterator(tree_c)) bytes_c += static_cast<double>(e.file_size());
    double big_s = best_of(3, [&] { scan_local(tree_c, {}); });
    double big_mbps = bytes_c / 1e6 / big_s;
    std::printf("hash 1 GiB file: %.0f MB/s, %.2fx of openssl one core (target >= 0.90x)\n", big_mbps,
                big_mbps / openssl_mbps);

    double bytes_a = 0;
    for (auto& kv : base) bytes_a += static_cast<double>(kv.second.size);
    // What the file system alone allows: open, read and close every file of
    // tree A on both cores, no hashing.
    std::vector<std::string> paths;
    for (auto& kv : base) paths.push_back((tree_a / kv.first).string());
    double raw_s = best_of(3, [&] { read_files_parallel(paths, 2); });
    std::printf("raw read of tree A (2 threads, no hashing): %.3f s, %.0f MB/s\n", raw_s, bytes_a / 1e6 / raw_s);
    double fresh_s = best_of(3, [&] { scan_local(tree_a, {}); });
    double fresh_mbps = bytes_a / 1e6 / fresh_s;
    std::printf("hash tree A from scratch: %.3f s, %.0f files/s, %.0f MB/s, %.2fx of openssl one core "
                "(target >= 1.50x)\n",
                fresh_s, static_cast<double>(base.size()) / fresh_s, fresh_mbps, fresh_mbps / openssl_mbps);
    std::printf("hash tree A from scratch vs raw read: %.2fx the time\n", fresh_s / raw_s);
    double one_core_s = best_of_on_one_core(3, [&] { scan_local(tree_a, {}); });
    if (one_core_s <= 0) {
        std::fprintf(stderr, "scan_bench: the one-core run failed\n");
        return 1;
    }
    std::printf("hash tree A from scratch on one core: %.3f s, %.0f MB/s; both cores %.2fx faster (target >= 1.50x)\n",
                one_core_s, bytes_a / 1e6 / one_core_s, one_core_s / fresh_s);
    std::printf("peak RSS: %.0f MiB\n", peak_rss_mib());
    return 0;
}
