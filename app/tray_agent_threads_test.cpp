// The tray agent as it really runs: its loop on a thread of its own while
// the menu's actions arrive from the UI thread and start passes on threads
// of their own. Built for ThreadSanitizer, which reports any unguarded
// sharing between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/conf/app_conf.h"
#include "app/tray_agent.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The icon's side, called from whichever thread reports.
class LockedView final : public TrayView {
public:
    void show_look(const TrayLook&) override { bump(); }
    void refresh_menu() override { bump(); }
    void stop() override { bump(); }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void bump() {
        std::lock_guard lock(mutex_);
        ++calls_;
    }
    std::mutex mutex_;
    int calls_ = 0;
};

}  // namespace

TEST(TrayThreads, MenuActionsWhileTheLoopAndItsPassesRun) {
    TestDir home;
    const HomePaths paths = home_paths_in(home.path());
    const fs::path root = home.path() / "Root";
    Store(root.string()).save_conf({{"server", "http://127.0.0.1:9"}, {"token", "t"}});
    save_app_conf({{"root", root.string()}, {"interval", 1}}, paths.app_conf);

    std::atomic<int> passes{0}, threads{0};
    std::vector<std::thread> started;
    std::mutex started_mutex;
    TrayAgentOptions o;
    o.paths = paths;
    o.turn_seconds = 0.005;
    o.process.exe = home.path() / "no-such-exe";
    o.exit_process = [](int) {};
    o.services.sync_pass = [&](const Store&) {
        ++passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    o.services.send_diagnostics = [](const std::string&) { return true; };
    o.services.ping = [](const Store&, double) -> json { throw std::runtime_error("unreachable"); };
    o.services.internet_up = [](double) { return false; };
    o.services.run_diag_check = [](const std::string&) {};
    o.services.log_handle_pressure = [](const std::string&) {};
    o.services.start_thread = [&](std::function<void()> work) {
        ++threads;
        std::lock_guard lock(started_mutex);
        started.emplace_back(std::move(work));
        return true;
    };
    TrayAgent agent(load_app_conf(paths.app_conf), o);
    LockedView view;
    agent.set_view(&view);

    std::thread loop([&] { agent.loop(); });
    for (int i = 0; i < 40; ++i) {
        agent.act_sync_now();
        agent.act_toggle_pause();
        agent._set_bw(i % 2 ? 610 : 0, i % 3 ? "up" : "down");
        (void)agent.menu_state();
        (void)agent._cur_bw("up");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    agent.stop_loop();
    loop.join();
    {
        std::lock_guard lock(started_mutex);
        for (auto& t : started) t.join();
    }
    EXPECT_GT(threads.load(), 0) << "the menu's syncs ran on threads of their own";
    EXPECT_GT(passes.load(), 0);
    EXPECT_GT(view.calls(), 0) << "the loop reported to the icon";
    // The last choice for each direction is the one stored.
    EXPECT_EQ(load_app_conf(paths.app_conf).value("bw_down_limit_kbps", -1), 610);
    EXPECT_EQ(load_app_conf(paths.app_conf).value("bw_up_limit_kbps", -1), 0);
}
