// Transfer figures of the server client against raw HTTP in the same run:
//  - tree B (20 files of 50 MiB) and 10,000 files of tree A (1-8 KiB),
//    uploaded and downloaded with 16 parallel transfers through Api, against
//    `curl --parallel --parallel-max 16` moving the same files to and from
//    the same server; printed as ratios (target >= 0.80x in bytes/s and
//    files/s);
//  - a 2 MiB/s upload cap shared by 4 concurrent uploads for about 10 s
//    (target: the sustained rate within 10 % of the cap).
//
// Usage: transfer_bench FIXTURES_DIR [--server URL --token TOKEN]
//                       [--large N] [--small N] [--cap-seconds S]
// Without --server (or LUMVALE_BENCH_SERVER / LUMVALE_BENCH_TOKEN) it starts
// the reference server (lumvale-devserver) on loopback with a fresh data
// folder and uses its seeded user.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "bench/bench_util.h"
#include "engine/api.h"
#include "engine/bandwidth.h"
#include "tests/support/devserver.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;
using nlohmann::json;

namespace {

constexpr int PARALLEL = 16;

struct FileSet {
    std::string name;
    std::vector<fs::path> files;
    double bytes = 0;
};

FileSet pick_files(const std::string& name, const fs::path& dir, std::size_t count) {
    FileSet set{name, {}, 0};
    std::vector<fs::path> all;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    if (all.size() > count) all.resize(count);
    for (auto& p : all) set.bytes += static_cast<double>(fs::file_size(p));
    set.files = std::move(all);
    return set;
}

std::string relpath(const std::string& prefix, std::size_t i) { return prefix + "/f" + std::to_string(i) + ".bin"; }

// Runs fn(i) for every index on `workers` threads.
void run_parallel(std::size_t n, int workers, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++) fn(i);
        });
    for (auto& t : threads) t.join();
}

// Every file of the set under `prefix`, for curl.
std::vector<CurlItem> curl_items(const FileSet& set, const std::string& prefix, const fs::path& out_dir) {
    std::vector<CurlItem> items;
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        items.push_back({relpath(prefix, i), out_dir.empty() ? set.files[i] : out_dir / ("f" + std::to_string(i) + ".bin")});
    }
    return items;
}

double api_run(const Api& api, const FileSet& set, const std::string& prefix, bool upload, const fs::path& out_dir) {
    double t0 = now_seconds();
    run_parallel(set.files.size(), PARALLEL, [&](std::size_t i) {
        if (upload) api.upload(relpath(prefix, i), set.files[i]);
        else api.download(relpath(prefix, i), out_dir / ("f" + std::to_string(i) + ".bin"), 1700000000.5);
    });
    return now_seconds() - t0;
}

void compare(const std::string& base, const std::string& token, const FileSet& set, const fs::path& work) {
    Api api(json{{"server", base}, {"token", token}});
    std::string tag = "bench-" + random_suffix(6);
    for (bool upload : {true, false}) {
        fs::path api_dir = work / ("api-" + tag), curl_dir = work / ("curl-" + tag);
        fs::create_directories(api_dir);
        fs::create_directories(curl_dir);
        std::int64_t connects0 = api.session().connects();
        double api_s = api_run(api, set, tag + "/api", upload, api_dir);
        std::int64_t connects = api.session().connects() - connects0;
        double curl_s = curl_parallel(base, token, curl_items(set, tag + "/curl", upload ? fs::path() : curl_dir),
                                      upload, PARALLEL, work);
        double n = static_cast<double>(set.files.size());
        std::printf("%s %s x%d: Api %.2f s (%.0f MB/s, %.0f files/s, %lld connects), curl %.2f s (%.0f MB/s, "
                    "%.0f files/s); ratio %.2fx (target >= 0.80x)\n",
                    set.name.c_str(), upload ? "upload" : "download", PARALLEL, api_s, set.bytes / 1e6 / api_s,
                    n / api_s, static_cast<long long>(connects), curl_s, set.bytes / 1e6 / curl_s, n / curl_s,
                    curl_s / api_s);
        std::fflush(stdout);
        fs::remove_all(api_dir);
        fs::remove_all(curl_dir);
    }
}

// Four uploads at once through one 2 MiB/s limiter for about `seconds`.
void cap_check(const std::string& base, const std::string& token, double seconds, const fs::path& work) {
    constexpr double CAP = 2.0 * 1024 * 1024;
    const std::size_t each = static_cast<std::size_t>(CAP * seconds / 4 + CAP / 4);
    std::vector<fs::path> files;
    std::string block(each, 'c');
    for (int i = 0; i < 4; ++i) {
        files.push_back(work / ("cap" + std::to_string(i) + ".bin"));
        std::ofstream(files.back(), std::ios::binary) << block;
    }
    Api api(json{{"server", base}, {"token", token}});
    RateLimiter limiter(CAP);
    RateMeter meter;
    std::string tag = "bench-cap-" + random_suffix(6);
    double t0 = now_seconds();
    run_parallel(4, 4, [&](std::size_t i) { api.upload(tag + "/f" + std::to_string(i), files[i], &meter, &limiter); });
    double elapsed = now_seconds() - t0;
    double total = static_cast<double>(each) * 4;
    // The bucket starts full: one second's worth passes before the cap bites.
    double sustained = (total - CAP) / elapsed;
    std::printf("cap 2 MiB/s, 4 uploads, %.0f MiB in %.2f s: sustained %.3f MiB/s = %.3fx the cap "
                "(target within 0.90x-1.10x); overall %.3f MiB/s\n",
                total / 1048576, elapsed, sustained / 1048576, sustained / CAP, total / elapsed / 1048576);
    for (auto& f : files) fs::remove(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: transfer_bench FIXTURES_DIR [--server URL --token TOKEN] [--large N] [--small N] "
                     "[--cap-seconds S]\n");
        return 2;
    }
    fs::path fixtures = argv[1];
    std::string server = std::getenv("LUMVALE_BENCH_SERVER") ? std::getenv("LUMVALE_BENCH_SERVER") : "";
    std::string token = std::getenv("LUMVALE_BENCH_TOKEN") ? std::getenv("LUMVALE_BENCH_TOKEN") : "bench";
    std::size_t large = 20, small = 10000;
    double cap_seconds = 10;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--server") server = val;
        else if (opt == "--token") token = val;
        else if (opt == "--large") large = std::stoul(val);
        else if (opt == "--small") small = std::stoul(val);
        else if (opt == "--cap-seconds") cap_seconds = std::stod(val);
    }
    fs::path work = fs::temp_directory_path() / ("lumvale-transfer-bench-" + random_suffix(6));
    fs::create_directories(work);
    std::unique_ptr<DevServer> own;
    if (server.empty()) {
        own = std::make_unique<DevServer>();
        server = own->url();
        token = own->user_token();
        std::printf("server: lumvale-devserver on %s (%s)\n", server.c_str(), DevServer::binary().c_str());
    } else {
        std::printf("server: %s\n", server.c_str());
    }
    try {
        FileSet big = pick_files("tree B", fixtures / "B", large);
        FileSet many = pick_files("tree A", fixtures / "A", small);
        std::printf("%zu large files (%.0f MiB), %zu small files (%.1f MiB)\n", big.files.size(),
                    big.bytes / 1048576, many.files.size(), many.bytes / 1048576);
        compare(server, token, big, work);
        compare(server, token, many, work);
        cap_check(server, token, cap_seconds, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        own.reset();
        fs::remove_all(work);
        return 1;
    }
    own.reset();
    fs::remove_all(work);
    return 0;
}
