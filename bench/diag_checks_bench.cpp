// The operator's named checks on a 100,000-file sync root (tree A, hard
// linked into a temporary root so the fixture stays untouched), against a
// baseline taken in the same run: `find -printf '%s %T@'` over the same
// tree, the least any check that lists the folder must do.
//
// The checks must never wait for or hold the folder's sync lock: the bench
// holds the lock while each check runs (a check that wanted it would fail
// or hang), and a second thread takes and releases the lock again and again
// meanwhile (a check that held it would make those attempts fail).
//
// Usage: diag_checks_bench FIXTURES_DIR   (FIXTURES_DIR/A)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/conf/app_conf.h"
#include "bench/bench_util.h"
#include "diagnostics/diag_checks.h"
#include "engine/scan.h"
#include "engine/store.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

struct LockProbe {
    int taken = 0;
    int refused = 0;
};

// Runs `check` while another thread keeps taking and releasing the lock.
LockProbe probe_lock_during(const Store& store, const std::function<void()>& check) {
    std::atomic<bool> done{false};
    LockProbe probe;
    std::thread prober([&] {
        while (!done) {
            auto lock = _acquire_sync_lock(store);
            if (lock) {
                ++probe.taken;
            } else {
                ++probe.refused;
            }
        }
    });
    check();
    done = true;
    prober.join();
    return probe;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: diag_checks_bench FIXTURES_DIR\n");
        return 2;
    }
    const fs::path tree_a = fs::path(argv[1]) / "A";
    const fs::path work = fs::temp_directory_path() / ("lumvale-diag-bench-" + std::to_string(::getpid()));
    const fs::path root = work / "root";
    fs::create_directories(root);
    link_tree(tree_a, tree_files(tree_a, 1'000'000), root);
    const fs::path conf = work / "app.json";
    save_app_conf({{"root", root.string()}}, conf);
    const DiagCheckEnv env{.app_conf = conf};
    const Store store(root.string());
    store.ensure_dir();

    // A stored state of every file, as after a full sync, with 1,000 files
    // grown since: what "pending" and "state" read.
    const FileMap local = scan_local(root, {});
    SyncState state;
    state.files = local;
    int grown = 0;
    for (auto& [path, rec] : state.files) {
        if (grown++ >= 1000) break;
        rec.size -= 1;
    }
    store.save_state(state);
    std::printf("root: %zu files (tree A, hard links)\n", local.size());

    const double find_s =
        best_of(5, [&] { run_shell("find '" + root.string() + "' -type f -printf '%s %T@\\n' >/dev/null"); });
    std::printf("find -printf baseline: %.3f s\n", find_s);

    struct Case {
        const char* name;
        std::string (*run)(const DiagCheckEnv&);
    } cases[] = {
        {"scan", find_diag_check("scan")->run},
        {"largest", find_diag_check("largest")->run},
        {"pending", find_diag_check("pending")->run},
        {"state", find_diag_check("state")->run},
    };
    int failures = 0;
    for (const auto& c : cases) {
        std::string text;
        // Held by "a pass" for the whole measurement.
        auto held = _acquire_sync_lock(store);
        if (!held) {
            std::fprintf(stderr, "diag_checks_bench: could not take the sync lock\n");
            return 1;
        }
        const double s = best_of(5, [&] { text = c.run(env); });
        held.reset();
        const LockProbe probe = probe_lock_during(store, [&] { text = c.run(env); });
        const bool under = s < 1.0;
        const bool lock_free = probe.refused == 0 && probe.taken > 0;
        if (!under || !lock_free) ++failures;
        std::printf("%-8s %.3f s best of 5 while a pass holds the lock, %.2fx find (target < 1 s: %s); "
                    "lock taken %d times by another thread during a run, refused %d (%s); first line: %s\n",
                    c.name, s, s / find_s, under ? "met" : "MISSED", probe.taken, probe.refused,
                    lock_free ? "never held" : "HELD", text.substr(0, text.find('\n')).c_str());
    }
    std::printf("peak RSS: %.0f MiB\n", peak_rss_mib());
    std::error_code ec;
    fs::remove_all(work, ec);
    return failures == 0 ? 0 : 1;
}
