// Transfer figures of the server client against raw HTTP in the same run:
//  - tree B (20 files of 50 MiB) and 10,000 files of tree A (1-8 KiB),
//    uploaded and downloaded with 16 parallel transfers through Api, against
//    `curl --parallel --parallel-max 16` moving the same files to and from
//    the same server; printed as ratios (target >= 0.80x in bytes/s and
//    files/s);
//  - the same small files with 32 parallel transfers on both sides, since
//    the server is meant to serve 32 transfers at once;
//  - the same small files uploaded by the action executor (apply_actions,
//    16 workers) against the raw Api on 16 threads, both to fresh server
//    paths (target: the executor within 0.80x of the raw client);
//  - a 2 MiB/s upload cap shared by 4 concurrent uploads for about 10 s
//    (target: the sustained rate within 10 % of the cap).
//
// Usage: transfer_bench FIXTURES_DIR [--server URL --token TOKEN]
//                       [--large N] [--small N] [--parallel N] [--cap-seconds S]
// --parallel sets the transfers (and executor workers) of the main figures;
// the 32-transfer figure is added when it is not 32 already.
// Without --server (or LUMVALE_BENCH_SERVER / LUMVALE_BENCH_TOKEN) it starts
// the reference server (lumvale-devserver) on loopback with a fresh data
// folder and uses its seeded user. Any failure ends it with a message and a
// non-zero exit status.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "bench/bench_util.h"
#include "engine/action.h"
#include "engine/api.h"
#include "engine/bandwidth.h"
#include "engine/executor.h"
#include "engine/file_record.h"
#include "tests/support/devserver.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;
using nlohmann::json;

namespace {

constexpr int DEFAULT_PARALLEL = 16;
// The server's promised concurrency, measured beside the main figures.
constexpr int SERVER_PARALLEL = 32;
// The executor never runs more workers than this.
constexpr int MAX_PARALLEL = 32;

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

// "f<i>.bin"; built with fmt, as g++ 12 at -O2 warns (falsely, -Wrestrict)
// about "literal" + std::string.
std::string file_name(std::size_t i) { return fmt::format("f{}.bin", i); }

std::string relpath(const std::string& prefix, std::size_t i) { return prefix + "/" + file_name(i); }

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
        items.push_back({relpath(prefix, i), out_dir.empty() ? set.files[i] : out_dir / file_name(i)});
    }
    return items;
}

double api_run(const Api& api, const FileSet& set, const std::string& prefix, bool upload, const fs::path& out_dir,
               int parallel) {
    double t0 = now_seconds();
    run_parallel(set.files.size(), parallel, [&](std::size_t i) {
        if (upload) api.upload(relpath(prefix, i), set.files[i]);
        else api.download(relpath(prefix, i), out_dir / file_name(i), 1700000000.5);
    });
    return now_seconds() - t0;
}

void compare(const std::string& base, const std::string& token, const FileSet& set, const fs::path& work,
             int parallel) {
    Api api(json{{"server", base}, {"token", token}});
    std::string tag = "bench-" + random_suffix(6);
    for (bool upload : {true, false}) {
        fs::path api_dir = work / ("api-" + tag), curl_dir = work / ("curl-" + tag);
        fs::create_directories(api_dir);
        fs::create_directories(curl_dir);
        std::int64_t connects0 = api.session().connects();
        double api_s = api_run(api, set, tag + "/api", upload, api_dir, parallel);
        std::int64_t connects = api.session().connects() - connects0;
        double curl_s = curl_parallel(base, token, curl_items(set, tag + "/curl", upload ? fs::path() : curl_dir),
                                      upload, parallel, work);
        double n = static_cast<double>(set.files.size());
        std::printf("%s %s x%d: Api %.2f s (%.0f MB/s, %.0f files/s, %lld connects), curl %.2f s (%.0f MB/s, "
                    "%.0f files/s); ratio %.2fx (target >= 0.80x)\n",
                    set.name.c_str(), upload ? "upload" : "download", parallel, api_s, set.bytes / 1e6 / api_s,
                    n / api_s, static_cast<long long>(connects), curl_s, set.bytes / 1e6 / curl_s, n / curl_s,
                    curl_s / api_s);
        std::fflush(stdout);
        fs::remove_all(api_dir);
        fs::remove_all(curl_dir);
    }
}

// A configured upload cap would slow the executor and not the raw client;
// refused before anything is measured.
void require_no_upload_cap() {
    if (std::int64_t cap = upload_limit_bps(); cap > 0) {
        throw std::runtime_error("an upload cap of " + std::to_string(cap) + " bytes/s is configured (" +
                                 std::string(UP_LIMIT_ENV) + ", " + LIMIT_ENV + " or " + app_conf_path().string() +
                                 "); the executor figure needs none");
    }
}

// A hard link where the file system allows one, else a copy.
void place_file(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The set's files uploaded by the action executor with `parallel` workers,
// against the raw Api on as many threads, both to fresh server paths of one
// top folder (loose files in the server's root are for administrators only).
// Throws when the executor's result is not N confirmed uploads.
void executor_check(const std::string& base, const std::string& token, const FileSet& set, const fs::path& work,
                    int parallel) {
    const std::size_t n = set.files.size();
    const std::string tag = "bench-exec-" + random_suffix(6);
    // The executor reads each file relative to its sync root, like a pass.
    const fs::path root = work / ("exec-root-" + tag);
    Plan plan;
    plan.reserve(n);
    FileSet placed{set.name, {}, set.bytes};  // both sides read the same local files
    for (std::size_t i = 0; i < n; ++i) {
        std::string path = relpath(tag + "/exec", i);
        placed.files.push_back(root / path);
        place_file(set.files[i], placed.files.back());
        plan.push_back(Action{ActionKind::upload, path, {}});
    }

    Api raw_api(json{{"server", base}, {"token", token}});
    double raw_s = api_run(raw_api, placed, tag + "/api", true, {}, parallel);

    Api exec_api(json{{"server", base}, {"token", token}});
    FileMap state;
    ExecutorOptions options{.quiet = true, .workers = parallel};
    double t0 = now_seconds();
    ExecutorResult result = apply_actions(exec_api, root, plan, state, "bench-host", options);
    double exec_s = now_seconds() - t0;

    const int uploaded = result.counts.count("upload") ? result.counts.at("upload") : 0;
    if (!result.failed.empty() || uploaded != static_cast<int>(n) || result.confirmed.size() != n ||
        state.size() != n) {
        std::string first = result.failed.empty() ? "" : ", first failed: " + *result.failed.begin();
        throw std::runtime_error("executor run incomplete: " + std::to_string(uploaded) + " of " +
                                 std::to_string(n) + " uploads counted, " + std::to_string(result.failed.size()) +
                                 " failed, " + std::to_string(result.confirmed.size()) + " confirmed, " +
                                 std::to_string(state.size()) + " base records" + first);
    }
    std::printf("executor %zu uploads x%d: %.2f s (%.0f files/s), raw Api %.2f s (%.0f files/s); ratio %.2fx "
                "(target >= 0.80x)\n",
                n, parallel, exec_s, static_cast<double>(n) / exec_s, raw_s, static_cast<double>(n) / raw_s,
                raw_s / exec_s);
    std::fflush(stdout);
    fs::remove_all(root);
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

constexpr const char* USAGE =
    "usage: transfer_bench FIXTURES_DIR [--server URL --token TOKEN] [--large N] [--small N] [--parallel N] "
    "[--cap-seconds S]\n";

// A whole number from `lo` up to `hi`; throws std::invalid_argument naming the option.
long long parse_whole(const std::string& opt, const std::string& val, long long lo, long long hi) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(val.c_str(), &end, 10);
    if (val.empty() || errno != 0 || *end != '\0' || v < lo || v > hi)
        throw std::invalid_argument(opt + " needs a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not '" + val + "'");
    return v;
}

double parse_seconds(const std::string& opt, const std::string& val) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(val.c_str(), &end);
    if (val.empty() || errno != 0 || *end != '\0' || !(v > 0))
        throw std::invalid_argument(opt + " needs a positive number of seconds, not '" + val + "'");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    fs::path fixtures = argv[1];
    std::string server = std::getenv("LUMVALE_BENCH_SERVER") ? std::getenv("LUMVALE_BENCH_SERVER") : "";
    std::string token = std::getenv("LUMVALE_BENCH_TOKEN") ? std::getenv("LUMVALE_BENCH_TOKEN") : "bench";
    std::size_t large = 20, small = 10000;
    int parallel = DEFAULT_PARALLEL;
    double cap_seconds = 10;
    try {
        for (int i = 2; i < argc; i += 2) {
            std::string opt = argv[i];
            if (i + 1 >= argc) throw std::invalid_argument(opt + " needs a value");
            std::string val = argv[i + 1];
            if (opt == "--server") server = val;
            else if (opt == "--token") token = val;
            else if (opt == "--large") large = static_cast<std::size_t>(parse_whole(opt, val, 1, 1000000));
            else if (opt == "--small") small = static_cast<std::size_t>(parse_whole(opt, val, 1, 10000000));
            else if (opt == "--parallel") parallel = static_cast<int>(parse_whole(opt, val, 1, MAX_PARALLEL));
            else if (opt == "--cap-seconds") cap_seconds = parse_seconds(opt, val);
            else throw std::invalid_argument("unknown option " + opt);
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "transfer_bench: %s\n%s", e.what(), USAGE);
        return 2;
    }
    fs::path work = fs::temp_directory_path() / ("lumvale-transfer-bench-" + random_suffix(6));
    std::unique_ptr<DevServer> own;
    try {
        require_no_upload_cap();
        fs::create_directories(work);
        if (server.empty()) {
            own = std::make_unique<DevServer>();
            server = own->url();
            token = own->user_token();
            std::printf("server: lumvale-devserver on %s (%s)\n", server.c_str(), DevServer::binary().c_str());
        } else {
            std::printf("server: %s\n", server.c_str());
        }
        FileSet big = pick_files("tree B", fixtures / "B", large);
        FileSet many = pick_files("tree A", fixtures / "A", small);
        if (big.files.empty() || many.files.empty())
            throw std::runtime_error("no fixture files under " + fixtures.string() + "/B or /A");
        std::printf("%zu large files (%.0f MiB), %zu small files (%.1f MiB)\n", big.files.size(),
                    big.bytes / 1048576, many.files.size(), many.bytes / 1048576);
        std::fflush(stdout);
        compare(server, token, big, work, parallel);
        compare(server, token, many, work, parallel);
        if (parallel != SERVER_PARALLEL) compare(server, token, many, work, SERVER_PARALLEL);
        executor_check(server, token, many, work, parallel);
        cap_check(server, token, cap_seconds, work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        own.reset();
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return 1;
    }
    own.reset();
    fs::remove_all(work);
    return 0;
}
