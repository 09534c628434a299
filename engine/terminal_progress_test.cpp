#include "engine/terminal_progress.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumvale;
using nlohmann::json;

namespace {

json plan_of(int files) {
    json items = json::array();
    for (int i = 0; i < files; ++i) items.push_back({{"path", std::to_string(i)}, {"size", 1000}});
    return {{"phase", "plan"}, {"items", items}};
}

json done(int i) { return {{"phase", "done"}, {"path", std::to_string(i)}}; }

}  // namespace

// At most one redraw a tenth of a second, but never a stale last line, and
// the line cleared when the pass is over.
TEST(TerminalProgress, RedrawsAtMostTenTimesASecondAndClearsAtTheEnd) {
    std::vector<std::string> drawn;
    double now = 100.0;
    {
        TerminalProgress shown([&](const std::string& line) { drawn.push_back(line); }, [&] { return now; });
        ProgressCallback report = shown.callback();
        report(plan_of(3));
        now += 0.05;
        report(done(0));  // too soon after the plan
        now += 0.06;
        report(done(1));
        now += 0.01;
        report(done(2));  // the last one: drawn at once
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"  0/3 files, 0 B of 3.0 KB", "  2/3 files, 2.0 KB of 3.0 KB, 18 KB/s",
                                               "  3/3 files, 3.0 KB of 3.0 KB, 25 KB/s", ""}));
}

TEST(TerminalProgress, BeforeThePlanNothingIsDrawnAndNothingCleared) {
    std::vector<std::string> drawn;
    {
        TerminalProgress shown([&](const std::string& line) { drawn.push_back(line); }, [] { return 1.0; });
        shown.callback()({{"phase", "busy"}});
    }
    EXPECT_EQ(drawn, std::vector<std::string>{});
}

// The executor's workers report at once: every action is counted, and the
// last line drawn is the whole count.
TEST(TerminalProgress, WorkersReportingAtOnceAreAllCounted) {
    constexpr int WORKERS = 8, EACH = 50;
    std::vector<std::string> drawn;
    {
        TerminalProgress shown([&](const std::string& line) { drawn.push_back(line); }, [] { return 5.0; });
        ProgressCallback report = shown.callback();
        report(plan_of(WORKERS * EACH));
        std::vector<std::thread> workers;
        for (int w = 0; w < WORKERS; ++w) {
            workers.emplace_back([&report, w] {
                for (int i = 0; i < EACH; ++i) report(done(w * EACH + i));
            });
        }
        for (auto& t : workers) t.join();
    }
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn[drawn.size() - 2], "  400/400 files, 400 KB of 400 KB");  // no time passed: no rate
    EXPECT_EQ(drawn.back(), "");
}
