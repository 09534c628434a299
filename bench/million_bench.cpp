// The console client on a million small files, against the reference server,
// beside `rsync -a --dry-run` of the same tree in the same run:
//  - first sync, upload: `lumvale_client sync` on a root holding the tree;
//  - first sync, download: a second device syncing onto an empty root;
//  - no-change pass on the first device (best of three; each printed);
//  - a pass after 10 files changed on the first device (best of three rounds
//    of 10 other files each), each followed by a pass that is not counted,
//    which waits for the server to make its new manifest answer.
// Each step is a separate `lumvale_client sync` process: its wall time, its
// CPU time (user + system, the client alone, not the server) and its peak
// resident memory. The baseline is `rsync -a --dry-run --exclude=/.lumvale
// A/ B/` from the first device's root to the second's, the synced copy: the
// same two trees of stat calls and nothing to send (best of three).
// Targets: no-change pass no slower than rsync; peak memory under 600 MB;
// 10 changes under 1.5x the no-change pass.
//
// Usage: million_bench [--files N] [--dir DIR] [--seed S]
//   FILES=N in the environment sets the count too (--files wins); the tree is
//   built once in DIR (LUMVALE_BENCH_1M_DIR, else ./bench-1m) and reused.
//   LUMVALE_BENCH_SERVER with LUMVALE_BENCH_TOKEN use a running server
//   instead of starting lumvale-devserver; both devices then share the token.
//   LUMVALE_BENCH_CLIENT and LUMVALE_DEVSERVER name other builds of the two
//   programs. LUMVALE_BENCH_BASELINE_CLIENT names an older build of the
//   client whose no-change and 10-change passes are measured beside, on the
//   same folder in the same rounds (before/after figures of one run).
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/million_fixture.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

constexpr int WORKERS = 16;
constexpr int ROUNDS = 3;
constexpr std::size_t CHANGED = 10;

struct Device {
    fs::path root, home, log;
};

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool in_path(const std::string& program) {
    std::stringstream dirs(env_or("PATH", "/usr/bin:/bin"));
    for (std::string d; std::getline(dirs, d, ':');) {
        if (!d.empty() && ::access((fs::path(d) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

void require_program(const fs::path& p, const std::string& what, const std::string& hint) {
    if (::access(p.c_str(), X_OK) != 0) {
        throw std::runtime_error(fmt::format("{} not found at {} ({})", what, p.string(), hint));
    }
}

std::size_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::size_t>(n);
}

std::string read_from(const fs::path& p, std::size_t offset) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// LUMVALE_BENCH_CLIENT names another build of the client (a copy kept
// while the tree is rebuilt), else the one built with the benchmark.
fs::path client_path() { return env_or("LUMVALE_BENCH_CLIENT", client_binary().string()); }

ChildRun client(const Device& d, std::vector<std::string> args, const fs::path& program = client_path()) {
    args.insert(args.begin(), program.string());
    args.push_back("--root");
    args.push_back(d.root.string());
    const std::size_t from = file_size_or_zero(d.log);
    ChildRun c = run_measured(args, {"HOME=" + d.home.string(), "LUMVALE_SYNC_WORKERS=" + std::to_string(WORKERS)},
                            d.log);
    // With LUMVALE_MEMORY_MARKS set the client prints its memory at each
    // phase of the pass; the logs go with the run folder, so they are shown.
    if (const char* marks = std::getenv("LUMVALE_MEMORY_MARKS"); marks && *marks && args[1] == "sync") {
        std::istringstream lines(read_from(d.log, from));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("memory: ", 0) == 0) {
                std::printf("  %s %s\n", fs::path(program).filename().c_str(), line.c_str());
            }
        }
        std::fflush(stdout);
    }
    if (c.status != 0) {
        throw std::runtime_error(fmt::format("lumvale_client {} ended with status {}; see {}", args[1], c.status,
                                             d.log.string()));
    }
    return c;
}

Device make_device(const fs::path& work, const std::string& name, const std::string& server,
                   const std::string& token) {
    Device d{work / (name + "-root"), work / (name + "-home"), work / (name + ".log")};
    fs::create_directories(d.root);
    fs::create_directories(d.home);
    client(d, {"init", "--server", server, "--token", token});
    return d;
}

// A sync whose output must show `expect` (what the pass was to do).
ChildRun sync_expecting(const Device& d, const std::string& expect, const fs::path& program = client_path()) {
    const std::size_t from = file_size_or_zero(d.log);
    ChildRun c = client(d, {"sync"}, program);
    const std::string out = read_from(d.log, from);
    if (out.find(expect) == std::string::npos) {
        throw std::runtime_error(
            fmt::format("the pass did not print \"{}\"; see {}", expect, d.log.string()));
    }
    return c;
}

ChildRun best(const std::vector<ChildRun>& runs) {
    return *std::min_element(runs.begin(), runs.end(),
                             [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
}

double max_peak(const std::vector<ChildRun>& runs) {
    double m = 0;
    for (const auto& r : runs) m = std::max(m, r.peak_rss_mib);
    return m;
}

std::string walls(const std::vector<ChildRun>& runs) {
    std::string s;
    for (const auto& r : runs) s += (s.empty() ? "" : ", ") + fmt::format("{:.2f}", r.seconds);
    return s;
}

std::string load() {
    try {
        std::string s = capture_shell("uptime");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    } catch (...) {
        return "(uptime unavailable)";
    }
}

struct Args {
    std::size_t files = 1000000;
    fs::path dir = env_or("LUMVALE_BENCH_1M_DIR", "bench-1m");
    std::uint64_t seed = 1;
};

Args parse_args(int argc, char** argv) {
    Args a;
    if (const char* f = std::getenv("FILES"); f && *f) a.files = std::stoul(f);
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            std::printf("usage: million_bench [--files N] [--dir DIR] [--seed S]\n");
            std::exit(0);
        }
        if (i + 1 >= argc) throw std::invalid_argument(opt + " needs a value");
        const std::string val = argv[++i];
        if (opt == "--files") {
            a.files = std::stoul(val);
        } else if (opt == "--dir") {
            a.dir = val;
        } else if (opt == "--seed") {
            a.seed = std::stoull(val);
        } else {
            throw std::invalid_argument("unknown option " + opt);
        }
    }
    if (a.files < CHANGED * ROUNDS) throw std::invalid_argument("--files must be at least 30");
    a.dir = fs::absolute(a.dir);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    try {
        args = parse_args(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "million_bench: %s\nusage: million_bench [--files N] [--dir DIR] [--seed S]\n",
                     e.what());
        return 2;
    }
    const std::string ext_server = env_or("LUMVALE_BENCH_SERVER", "");
    const std::string ext_token = env_or("LUMVALE_BENCH_TOKEN", "");
    const fs::path baseline = env_or("LUMVALE_BENCH_BASELINE_CLIENT", "");
    fs::path work;
    int status = 0;
    try {
        require_program(client_path(), "lumvale_client", "build it: make bench-1m builds the release targets");
        if (ext_server.empty()) {
            require_program(DevServer::binary(), "lumvale-devserver",
                            "build it, or name a running server with LUMVALE_BENCH_SERVER and LUMVALE_BENCH_TOKEN");
        } else if (ext_token.empty()) {
            throw std::runtime_error("LUMVALE_BENCH_SERVER is set but LUMVALE_BENCH_TOKEN is not");
        }
        if (!baseline.empty()) require_program(baseline, "the baseline client", "LUMVALE_BENCH_BASELINE_CLIENT");
        if (!in_path("rsync")) throw std::runtime_error("rsync not found in PATH (apt-get install rsync)");

        fs::create_directories(args.dir);
        const MillionFixture fx = ensure_fixture(args.dir, args.files, args.seed);
        // The second device's copy and the server's blobs; the first device
        // holds hard links to the fixture.
        require_free_space(args.dir, 2 * fixture_disk_bytes(args.files), "the benchmark run");

        std::string tmpl = (args.dir / "run-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a run folder in " + args.dir.string());
        work = tmpl;
        // The server's data folder goes there too, on the fixture's disk.
        ::setenv("TMPDIR", work.c_str(), 1);

        std::unique_ptr<DevServer> own;
        std::string url = ext_server, token_a = ext_token, token_b = ext_token;
        if (url.empty()) {
            own = std::make_unique<DevServer>();
            url = own->url();
            token_a = own->user_token();
            token_b = own->link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-b");
        }
        std::printf("million_bench: %zu files in %zu folders; server %s%s; %d transfers at once\n", fx.files,
                    (fx.files + FILES_PER_FOLDER - 1) / FILES_PER_FOLDER, url.c_str(),
                    own ? " (lumvale-devserver started here)" : "", WORKERS);
        std::printf("load at start: %s\n", load().c_str());
        std::fflush(stdout);

        Device a = make_device(work, "a", url, token_a);
        const double t_link = now_seconds();
        link_fixture(fx, a.root);
        std::printf("linked the tree into %s in %.0f s\n", a.root.c_str(), now_seconds() - t_link);
        std::fflush(stdout);

        const ChildRun up = client(a, {"sync"});
        std::printf("first sync, upload: %.2f s\n", up.seconds);
        std::fflush(stdout);
        Device b = make_device(work, "b", url, token_b);
        const ChildRun down = client(b, {"sync"});
        std::printf("first sync, download: %.2f s\n", down.seconds);
        std::fflush(stdout);

        // The first pass after the upload also waits for the server to build
        // the manifest answer it then keeps: it is printed, not counted.
        const ChildRun warm = sync_expecting(a, "No file changes to apply.");
        std::printf("warm-up no-change pass: %.2f s\n", warm.seconds);
        std::fflush(stdout);

        std::vector<ChildRun> idle, changed, rsync, idle_before, changed_before;
        const std::vector<std::string> rsync_argv = {"rsync", "-a", "--dry-run", "--exclude=/.lumvale",
                                                     a.root.string() + "/", b.root.string() + "/"};
        for (int r = 0; r < ROUNDS; ++r) {
            idle.push_back(sync_expecting(a, "No file changes to apply."));
            ChildRun rs = run_measured(rsync_argv, {}, work / "rsync.log");
            if (rs.status != 0) {
                throw std::runtime_error(fmt::format("rsync ended with status {}; see {}", rs.status,
                                                     (work / "rsync.log").string()));
            }
            rsync.push_back(rs);
            // Spread over the tree, other files every round (and for each client).
            auto change_ten = [&](std::size_t offset, std::uint64_t variant) {
                for (std::size_t k = 0; k < CHANGED; ++k) {
                    const std::size_t index = (k * fx.files / CHANGED + offset) % fx.files;
                    change_fixture_file(fx, a.root, index, variant);
                }
            };
            const std::string ten = fmt::format("Syncing {} change(s):", CHANGED);
            // After a change the server builds its manifest answer afresh
            // (seconds at a million files) for the first pass that asks: a
            // pass that is not counted asks first, so that every counted
            // no-change pass, of either client, finds the answer made.
            auto server_catches_up = [&] { sync_expecting(a, "No file changes to apply."); };
            change_ten(static_cast<std::size_t>(r) * 7919, 1 + static_cast<std::uint64_t>(r));
            changed.push_back(sync_expecting(a, ten));
            server_catches_up();
            std::printf("round %d: no-change %.2f s, rsync %.2f s, 10 changes %.2f s\n", r + 1, idle.back().seconds,
                        rs.seconds, changed.back().seconds);
            if (!baseline.empty()) {
                idle_before.push_back(sync_expecting(a, "No file changes to apply.", baseline));
                change_ten(static_cast<std::size_t>(r) * 7919 + 104729, 11 + static_cast<std::uint64_t>(r));
                changed_before.push_back(sync_expecting(a, ten, baseline));
                server_catches_up();
                std::printf("round %d, baseline client: no-change %.2f s, 10 changes %.2f s\n", r + 1,
                            idle_before.back().seconds, changed_before.back().seconds);
            }
            std::fflush(stdout);
        }

        const ChildRun i = best(idle), c = best(changed), rs = best(rsync);
        const double n = static_cast<double>(fx.files);
        std::printf("\n%zu files; load at the end: %s\n", fx.files, load().c_str());
        std::printf("%-34s %9s %9s %9s %10s %9s\n", "step", "wall s", "CPU s", "peak MiB", "", "B/file");
        auto line = [&](const char* what, const ChildRun& r, double peak) {
            std::printf("%-34s %9.2f %9.2f %9.0f %10s %9.0f\n", what, r.seconds, r.cpu_s(), peak, "",
                        peak * 1048576.0 / n);
        };
        line("first sync, upload", up, up.peak_rss_mib);
        line("first sync, download", down, down.peak_rss_mib);
        line("no-change pass (best of 3)", i, max_peak(idle));
        line("10 changed files (best of 3)", c, max_peak(changed));
        line("rsync -a --dry-run (best of 3)", rs, max_peak(rsync));
        if (!baseline.empty()) {
            line("baseline client: no-change", best(idle_before), max_peak(idle_before));
            line("baseline client: 10 changed files", best(changed_before), max_peak(changed_before));
        }
        std::printf("no-change passes: %s s; 10-change passes: %s s; rsync: %s s\n", walls(idle).c_str(),
                    walls(changed).c_str(), walls(rsync).c_str());
        std::printf("upload %.0f files/s, download %.0f files/s\n", n / up.seconds, n / down.seconds);
        std::printf("no-change vs rsync: wall %.2fx, CPU %.2fx of rsync's (target: wall <= 1.00x)\n",
                    i.seconds / rs.seconds, i.cpu_s() / rs.cpu_s());
        std::printf("10 changes vs no-change: wall %.2fx (target < 1.50x)\n", c.seconds / i.seconds);
        if (!baseline.empty()) {
            const ChildRun ib = best(idle_before), cb = best(changed_before);
            std::printf("baseline client: no-change vs rsync wall %.2fx, CPU %.2fx; 10 changes vs no-change %.2fx; "
                        "peak %.0f bytes per file\n",
                        ib.seconds / rs.seconds, ib.cpu_s() / rs.cpu_s(), cb.seconds / ib.seconds,
                        std::max(max_peak(idle_before), max_peak(changed_before)) * 1048576.0 / n);
        }
        const double peak = std::max({up.peak_rss_mib, down.peak_rss_mib, max_peak(idle), max_peak(changed)});
        std::printf("client peak memory: %.0f MiB, %.0f bytes per file (target < 600 MB)\n", peak,
                    peak * 1048576.0 / n);
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "million_bench: %s\n", e.what());
        status = 1;
    }
    if (!work.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    return status;
}
