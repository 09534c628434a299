// Whole-pass figures of the console client on tree A (100,000 files of
// 1-8 KiB) against the reference server, with the baselines run in the same
// process:
//  - first sync, upload: `lumvale_client sync` on a root holding the tree,
//    against `curl --parallel --parallel-max 16` putting the same files
//    (target >= 0.70x curl's files/s);
//  - first sync, download: a second device syncing onto an empty root,
//    against curl getting the same files (target >= 0.70x);
//  - no change: a `sync` pass over the synced tree against
//    `rsync -a --dry-run` between two local copies of the tree (target: no
//    slower), and the client's peak memory (target under 250 MB).
//
// Usage: sync_bench FIXTURES_DIR [--files N]
// The client runs with 16 workers, the same concurrency as the curl runs.
// The server is a fresh lumvale-devserver on loopback; every client runs
// with its own home folder in a scratch directory that is removed at the end.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "bench/bench_util.h"
#include "bench/client_device.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

constexpr int PARALLEL = 16;

void report(const char* what, std::size_t files, double client_s, double base_s, const char* base_name,
            const char* target) {
    const double n = static_cast<double>(files);
    std::printf("%s: client %.2f s (%.0f files/s), %s %.2f s (%.0f files/s); ratio %.2fx (target %s)\n", what,
                client_s, n / client_s, base_name, base_s, n / base_s, base_s / client_s, target);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sync_bench FIXTURES_DIR [--files N]\n");
        return 2;
    }
    const fs::path tree = fs::path(argv[1]) / "A";
    std::size_t limit = 100000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--files") limit = std::stoul(argv[i + 1]);
    }
    const fs::path work = fs::temp_directory_path() / ("lumvale-sync-bench-" + random_suffix(6));
    fs::create_directories(work);
    int status = 0;
    try {
        DevServer server;
        const std::string token_b = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-b");
        const std::vector<std::string> files = tree_files(tree, limit);
        std::printf("server: lumvale-devserver on %s; %zu files of tree A; %d transfers at once\n",
                    server.url().c_str(), files.size(), PARALLEL);
        std::fflush(stdout);

        ClientDevice a = make_client_device(work, "a", server.url(), server.user_token(), PARALLEL);
        link_tree(tree, files, a.root);
        ChildRun up = run_client(a, {"sync"}, PARALLEL);
        ClientDevice b = make_client_device(work, "b", server.url(), token_b, PARALLEL);
        ChildRun down = run_client(b, {"sync"}, PARALLEL);

        // No change: best of three passes against best of three rsync dry runs
        // from the tree to the first device's copy of it.
        // The first of them also waits for the server to build and compress
        // the manifest answer it then keeps; each pass is printed.
        ChildRun idle{0, 1e9, 0};
        std::string passes;
        for (int i = 0; i < 3; ++i) {
            ChildRun r = run_client(a, {"sync"}, PARALLEL);
            if (r.seconds < idle.seconds) idle.seconds = r.seconds;
            idle.peak_rss_mib = std::max(idle.peak_rss_mib, r.peak_rss_mib);
            passes += (i ? ", " : "") + fmt::format("{:.2f} s", r.seconds);
        }
        const fs::path copy = work / "rsync-copy";
        link_tree(tree, files, copy);
        const double rsync_s =
            best_of(3, [&] { run_shell("rsync -a --dry-run '" + tree.string() + "/' '" + copy.string() + "/'"); });

        // The same files moved by curl, under a folder of their own.
        std::vector<CurlItem> put, get;
        for (const auto& rel : files) {
            put.push_back({"curl/" + rel, tree / rel});
            get.push_back({"curl/" + rel, work / "curl-down" / rel});
        }
        const double curl_up = curl_parallel(server.url(), server.user_token(), put, true, PARALLEL, work);
        const double curl_down = curl_parallel(server.url(), server.user_token(), get, false, PARALLEL, work);

        report("first sync, upload", files.size(), up.seconds, curl_up, "curl", ">= 0.70x");
        report("first sync, download", files.size(), down.seconds, curl_down, "curl", ">= 0.70x");
        std::printf("no-change pass: client %.2f s (passes %s), rsync -a --dry-run %.2f s; ratio %.2fx "
                    "(target >= 1.00x)\n",
                    idle.seconds, passes.c_str(), rsync_s, rsync_s / idle.seconds);
        std::printf("peak memory: upload %.0f MiB, download %.0f MiB, no-change %.0f MiB (target < 250 MB)\n",
                    up.peak_rss_mib, down.peak_rss_mib, idle.peak_rss_mib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
