// Figures of the tray agent (`Lumenvale --tray`, a real process) on a
// linked root of tree A with nothing to sync, against the reference server:
//  - idle CPU over S seconds once its first pass is done (target: under
//    0.3 % of one core), beside the baseline of one parse of the folder's
//    state.json, which a tray re-reading the shared state every 5 s would
//    pay at every turn;
//  - resident memory of the idle agent (target: under 60 MB).
//
// Usage: tray_bench FIXTURES_DIR [--files N] [--idle-seconds S]
// Qt's platform is the one QT_QPA_PLATFORM names (offscreen when unset and
// no DISPLAY); under xvfb-run the icon goes to a real X server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/conf/app_conf.h"
#include "bench/bench_util.h"
#include "bench/seeded_tree.h"
#include "engine/state_outcome.h"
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

// utime + stime of a process, in seconds.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("the agent is gone");
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (rest >> f) fields.push_back(f);
    // Fields after the name start at "state" (field 3); utime is 14, stime 15.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / ticks;
}

// A line of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_bench FIXTURES_DIR [--files N] [--idle-seconds S]\n");
        return 2;
    }
    const fs::path tree = fs::path(argv[1]) / "A";
    std::size_t files = 100000;
    int idle_seconds = 120;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files") files = std::stoul(argv[i + 1]);
        if (a == "--idle-seconds") idle_seconds = std::stoi(argv[i + 1]);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string qpa = platform ? platform : (std::getenv("DISPLAY") ? "xcb" : "offscreen");

    TestDir work;
    const fs::path home = work.path() / "home";
    fs::create_directories(home);
    DevServer server;

    // Another computer puts the tree on the server.
    const auto names = seed_server(server.url(), server.user_token(), tree, files, work.path());

    // This computer: the same files, linked and synced once, so the agent
    // finds nothing to do.
    const fs::path root = home / "Lumenvale";
    const std::string token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-tray");
    const double first_seconds = sync_linked_copy(server.url(), token, tree, names, root, home, work.path());
    const Store store(root.string());
    save_app_conf({{"root", root.string()}, {"interval", 300}}, home / ".lumvale-app.json");
    const auto state_bytes = fs::file_size(store.state_path());
    std::printf("root linked and synced: %zu files in %.1f s; state.json %.1f MB\n", names.size(), first_seconds,
                static_cast<double>(state_bytes) / 1e6);

    // Baseline: one parse of the outcome of state.json, as a tray that
    // re-read it at every 5-second turn would pay.
    const double parse_s = best_of(3, [&] { (void)load_state_outcome(store); });

    // Stored sync times are epoch seconds.
    const double started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double t_start = now_seconds();
    const pid_t agent = spawn_process({LUMVALE_APP_EXE, "--tray"},
                                      {{"HOME", home.string()}, {"QT_QPA_PLATFORM", qpa},
                                       {"LUMVALE_LOG_LEVEL", "WARNING"}},
                                      work.path() / "tray");
    // Its first pass (a turn at start): done when the stored sync time moves.
    for (;;) {
        if (::waitpid(agent, nullptr, WNOHANG) == agent) throw std::runtime_error("the agent ended; see tray.err");
        const SyncStatus s = sync_status(store);
        if (s.state == "idle" && s.last_sync && *s.last_sync >= started) break;
        if (now_seconds() - t_start > 3600) throw std::runtime_error("the agent's first pass did not end in an hour");
        sleep_seconds(0.2);
    }
    std::printf("agent's first pass (nothing to sync) ended %.1f s after start\n", now_seconds() - t_start);
    sleep_seconds(6);  // past the turn in which the pass ended

    const double c0 = process_cpu_seconds(agent);
    const double t0 = now_seconds();
    sleep_seconds(idle_seconds);
    const double cpu = process_cpu_seconds(agent) - c0;
    const double wall = now_seconds() - t0;
    const double rss = status_mib(agent, "VmRSS");
    const double hwm = status_mib(agent, "VmHWM");
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);

    const double idle_pct = 100.0 * cpu / wall;
    const double naive_pct = 100.0 * parse_s / 5.0;
    std::printf("idle over %.0f s (Qt platform %s): %.3f %% of one core (target < 0.3 %%); %.3f s of CPU\n", wall,
                qpa.c_str(), idle_pct, cpu);
    std::printf("baseline: one state.json parse %.1f ms; re-read every 5 s it alone would be %.3f %% of one core "
                "(agent = %.2fx that)\n",
                parse_s * 1000, naive_pct, naive_pct > 0 ? idle_pct / naive_pct : 0.0);
    std::printf("resident memory of the idle agent: %.1f MiB now, %.1f MiB peak (target < 60 MB)\n", rss, hwm);
    return 0;
}
