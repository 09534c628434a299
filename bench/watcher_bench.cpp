// Figures of the tray agent's local change watch (`Lumenvale --tray`, a real
// process watching a linked root of tree A with nothing to sync, against the
// reference server):
//  - the agent's own first pass (a no-change pass over the whole tree): CPU
//    and bytes written, reported apart, since the schedule pays it every
//    period whether or not anything watches;
//  - idle over S seconds once that pass is done: CPU of the whole agent and
//    of the watcher's two threads ("lv-watch", "lv-watch-ask"), and bytes
//    the agent wrote (/proc/PID/io write_bytes). Target: no work beyond the
//    schedule, so the watcher threads' share is ~0;
//  - one saved file: seconds from the save until the agent's pass that
//    synced it has ended (target: the pass starts within 2 s).
//
// Usage: watcher_bench FIXTURES_DIR [--files N] [--idle-seconds S]
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/conf/app_conf.h"
#include "bench/bench_util.h"
#include "bench/seeded_tree.h"
#include "engine/api.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

#ifndef LUMVALE_APP_EXE
#error "LUMVALE_APP_EXE names the built Lumenvale executable"
#endif

using namespace lumvale;
using namespace lumvale::bench;
namespace fs = std::filesystem;

namespace {

// utime + stime, in seconds, of a /proc stat file (a process or one thread).
double cpu_seconds_of(const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("gone: " + stat.string());
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (rest >> f) fields.push_back(f);
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / ticks;
}

double process_cpu(pid_t pid) { return cpu_seconds_of("/proc/" + std::to_string(pid) + "/stat"); }

// CPU of the process's threads whose name starts with "lv-watch".
double watcher_threads_cpu(pid_t pid, int* found = nullptr) {
    double sum = 0;
    int n = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("lv-watch", 0) != 0) continue;
        try {
            sum += cpu_seconds_of(t.path() / "stat");
            ++n;
        } catch (...) {
        }
    }
    if (found) *found = n;
    return sum;
}

// write_bytes of /proc/PID/io: what the process caused to be written to storage.
double write_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("write_bytes:", 0) == 0) return std::stod(line.substr(12));
    }
    return 0;
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double epoch_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Waits until the folder's stored last sync is at or after `since`.
void wait_for_pass(const Store& store, pid_t agent, double since, double limit_s) {
    const double t0 = now_seconds();
    for (;;) {
        if (::waitpid(agent, nullptr, WNOHANG) == agent) throw std::runtime_error("the agent ended; see tray.err");
        const SyncStatus s = sync_status(store);
        if (s.state == "idle" && s.last_sync && *s.last_sync >= since) return;
        if (now_seconds() - t0 > limit_s) throw std::runtime_error("no pass ended in time");
        sleep_seconds(0.05);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: watcher_bench FIXTURES_DIR [--files N] [--idle-seconds S]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known, also into a file
    const fs::path tree = fs::path(argv[1]) / "A";
    std::size_t files = 100000;
    int idle_seconds = 60;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files") files = std::stoul(argv[i + 1]);
        if (a == "--idle-seconds") idle_seconds = std::stoi(argv[i + 1]);
    }

    TestDir work;
    const fs::path home = work.path() / "home";
    fs::create_directories(home);
    DevServer server;

    // Another computer puts the tree on the server.
    const auto names = seed_server(server.url(), server.user_token(), tree, files, work.path());

    // This computer: the same files, linked and synced once.
    const fs::path root = home / "Lumenvale";
    const std::string token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-watch");
    const double first_seconds = sync_linked_copy(server.url(), token, tree, names, root, home, work.path());
    const Store store(root.string());
    save_app_conf({{"root", root.string()}, {"interval", 300}}, home / ".lumvale-app.json");
    std::printf("root linked and synced: %zu files in %.1f s\n", names.size(), first_seconds);

    const double started = epoch_now();
    const pid_t agent = spawn_process({LUMVALE_APP_EXE, "--tray"},
                                      {{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"},
                                       {"LUMVALE_LOG_LEVEL", "WARNING"}},
                                      work.path() / "tray");
    const double t_start = now_seconds();
    wait_for_pass(store, agent, started, 3600);
    const double pass_cpu = process_cpu(agent);
    const double pass_written = write_bytes(agent);
    std::printf("agent's first pass (nothing to sync, whole tree scanned) ended %.1f s after start: "
                "%.2f s of CPU and %.1f MB written since the agent started\n",
                now_seconds() - t_start, pass_cpu, pass_written / 1e6);
    sleep_seconds(6);  // past the turn in which the pass ended

    int threads = 0;
    const double c0 = process_cpu(agent), w0 = watcher_threads_cpu(agent, &threads), b0 = write_bytes(agent);
    const double t0 = now_seconds();
    sleep_seconds(idle_seconds);
    const double wall = now_seconds() - t0;
    const double cpu = process_cpu(agent) - c0;
    const double wcpu = watcher_threads_cpu(agent) - w0;
    const double written = write_bytes(agent) - b0;
    std::printf("idle over %.0f s, watching %zu files: agent %.3f s of CPU (%.3f %% of one core), "
                "watcher threads (%d) %.3f s, %.0f bytes written\n",
                wall, names.size(), cpu, 100.0 * cpu / wall, threads, wcpu, written);

    // One save in a folder (files lying loose in the root are not synced):
    // the watcher asks for the pass; the schedule's next is minutes away.
    const std::string saved_rel = fs::path(names.front()).parent_path().generic_string() + "/saved-by-bench.txt";
    const double saved = epoch_now();
    const double s0 = now_seconds();
    {
        std::ofstream(root / saved_rel) << "one save\n";
    }
    double began = -1;
    for (;;) {
        const SyncStatus st = sync_status(store);
        if (began < 0 && st.state == "syncing") began = now_seconds() - s0;
        if (st.state == "idle" && st.last_sync && *st.last_sync >= saved) break;
        if (now_seconds() - s0 > 600) throw std::runtime_error("no pass followed the save");
        sleep_seconds(0.02);
    }
    const double latency = now_seconds() - s0;
    Api api(nlohmann::json{{"server", server.url()}, {"token", token}});
    bool on_server = false;
    const nlohmann::json manifest = api.manifest();
    for (const auto& f : manifest["files"])
        if (f["path"] == saved_rel && !f.value("deleted", false)) on_server = true;
    // The start is seen by reading state.json's start mark, which a big
    // folder's pass may write and clear between two reads.
    const std::string start = began < 0 ? std::string("was not seen (its start mark came and went between two reads)")
                                        : fmt::format("started {:.2f} s later", began);
    std::printf("one save: its pass %s (target < 2 s; quiet 1 s) and ended %.2f s later "
                "(a whole-tree pass); on the server: %s\n",
                start.c_str(), latency, on_server ? "yes" : "NO");

    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
    return on_server ? 0 : 1;
}
