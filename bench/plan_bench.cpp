// plan_sync over 1,000,000 paths with a realistic mix of changes.
//
// Prints the planning time, its ratio to a baseline measured in the same run
// (sorting the same paths, which any planner must at least do), the number
// of actions per kind, and the peak resident memory of the process, inputs
// included.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "engine/planner.h"

using namespace lumvale;

namespace {

// Current resident memory in MiB, from /proc.
double rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// CPU time of this process: on a shared machine it says more about the
// planner than the wall clock, which also counts time spent waiting for a core.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string hash_of(std::uint64_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 64; ++i) {
        out[i] = hex[(n >> ((i % 16) * 4)) & 0xF];
        if (i % 16 == 15) n = n * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    return out;
}

struct Inputs {
    FileMap prev, local;
    RemoteMap remote;
};

// Seeded, so every run plans the same tree: 1,000,000 paths in 2,000 folders
// of 5 top-level areas. 80% unchanged; the rest split among local edits,
// server edits, conflicts, new files on either side, deletions on either
// side, and moves (a local deletion whose content appears under a new path).
Inputs make_inputs(std::size_t count) {
    Inputs in;
    in.prev.reserve(count);
    in.local.reserve(count);
    in.remote.reserve(count);
    std::mt19937_64 rng(20260316);
    std::uniform_int_distribution<int> pct(0, 99);
    for (std::size_t i = 0; i < count; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "Area%zu/folder%04zu/document-%07zu.dat", i % 5, i % 2000, i);
        const Sha256Digest base_sha = *Sha256Digest::from_hex(hash_of(i * 3 + 1));
        const Sha256Digest local_sha = *Sha256Digest::from_hex(hash_of(i * 3 + 2));
        const Sha256Digest remote_sha = *Sha256Digest::from_hex(hash_of(i * 3 + 3));
        const FileRecord base{base_sha, 4096, 1700000000.0 + static_cast<double>(i)};
        const ManifestEntry entry{path, base_sha, 4096, 1700000000.0 + static_cast<double>(i), false,
                                  static_cast<std::int64_t>(i)};
        int roll = pct(rng);
        if (roll < 80) {  // unchanged
            in.prev.emplace(path, base);
            in.local.emplace(path, base);
            in.remote.emplace(path, entry);
        } else if (roll < 84) {  // local edit -> upload (or read-only copy)
            in.prev.emplace(path, base);
            in.local.emplace(path, FileRecord{local_sha, 5000, base.mtime + 10});
            in.remote.emplace(path, entry);
        } else if (roll < 88) {  // server edit -> download
            in.prev.emplace(path, base);
            in.local.emplace(path, base);
            ManifestEntry changed = entry;
            changed.sha256 = remote_sha;
            in.remote.emplace(path, changed);
        } else if (roll < 90) {  // both edited -> conflict
            in.prev.emplace(path, base);
            in.local.emplace(path, FileRecord{local_sha, 5000, base.mtime + 10});
            ManifestEntry changed = entry;
            changed.sha256 = remote_sha;
            in.remote.emplace(path, changed);
        } else if (roll < 93) {  // new local file -> upload
            in.local.emplace(path, FileRecord{local_sha, 5000, base.mtime});
        } else if (roll < 96) {  // new server file -> download
            in.remote.emplace(path, entry);
        } else if (roll < 98) {  // deleted here -> delete_remote; half of them moved
            in.prev.emplace(path, base);
            in.remote.emplace(path, entry);
            if (i % 2 == 0) {
                char moved[96];
                std::snprintf(moved, sizeof moved, "Area%zu/moved/document-%07zu.dat", i % 5, i);
                in.local.emplace(moved, base);
            }
        } else {  // deleted on the server -> delete_local
            in.prev.emplace(path, base);
            in.local.emplace(path, base);
            ManifestEntry gone = entry;
            gone.deleted = true;
            in.remote.emplace(path, gone);
        }
    }
    return in;
}

// FNV-1a over every action's kind, path, detail form, manifest hash and
// `moved` flag, in plan order: two runs over the same seeded inputs print
// the same number exactly when they produced the same plan.
std::uint64_t plan_fingerprint(const Plan& plan) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        h ^= 0xFF;  // separator, so ("ab", "c") differs from ("a", "bc")
        h *= 1099511628211ULL;
    };
    for (const Action& a : plan) {
        mix(action_kind_name(a.kind));
        mix(a.path);
        mix(std::to_string(a.detail.index()));
        if (const ManifestEntry* e = a.entry()) mix(e->sha256.hex() + (e->deleted ? "-" : "+"));
        mix(a.moved() ? "1" : "0");
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    Inputs in = make_inputs(count);
    // One read-only area and one hidden one, so every access path is taken.
    const Grants perms = {{"*", "rw"}, {"Area3", "ro"}, {"Area4/folder0004", "none"}};
    double inputs_rss = rss_mib();

    // Baseline: sort the same paths once.
    std::vector<std::string_view> paths;
    paths.reserve(in.prev.size() + in.local.size() + in.remote.size());
    for (const auto& [p, _] : in.remote) paths.emplace_back(p);
    for (const auto& [p, _] : in.local) paths.emplace_back(p);
    for (const auto& [p, _] : in.prev) paths.emplace_back(p);
    double t0 = bench::now_seconds();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    double baseline = bench::now_seconds() - t0;
    std::size_t union_size = paths.size();
    std::vector<std::string_view>().swap(paths);

    double cpu0 = cpu_seconds();
    double t1 = bench::now_seconds();
    Plan plan = plan_sync(in.prev, in.local, in.remote, perms, false);
    double elapsed = bench::now_seconds() - t1;
    double cpu = cpu_seconds() - cpu0;

    std::map<std::string_view, std::size_t> kinds;
    std::size_t moved = 0;
    for (const Action& a : plan) {
        ++kinds[action_kind_name(a.kind)];
        if (a.moved()) ++moved;
    }
    std::printf("plan_sync: %zu paths (base %zu, local %zu, manifest %zu) -> %zu actions\n",
                union_size, in.prev.size(), in.local.size(), in.remote.size(), plan.size());
    for (const auto& [kind, n] : kinds) std::printf("  %-15s %zu\n", std::string(kind).c_str(), n);
    std::printf("  delete_remote marked moved: %zu\n", moved);
    std::printf("plan fingerprint: %016llx\n",
                static_cast<unsigned long long>(plan_fingerprint(plan)));
    std::printf("time: %.3f s wall, %.3f s CPU (target < 1.5 s); baseline sort of the paths %.3f s; "
                "ratio %.2fx\n",
                elapsed, cpu, baseline, baseline > 0 ? elapsed / baseline : 0.0);
    std::printf("memory: inputs %.0f MiB resident; peak %.0f MiB (target < 1024 MiB)\n",
                inputs_rss, bench::peak_rss_mib());
    return 0;
}
