/*
 * Checks the banner text against fixed facts, then checks that the same lines reach the process
 * logger, using a handler that keeps its entries in memory. The expected texts hold for a Linux
 * build, where the Windows helpers give nothing and log nothing.
 */
#include "diagnostics/environment_banner.h"

#include <gtest/gtest.h>

#include "diag/log.h"
#include "diagnostics/handle_pressure.h"
#include "platform/process.h"

using namespace lumvale;

namespace {

// Collects what the process logger writes while it lives.
struct Captured : LogHandler {
    std::vector<std::string> messages;
    void emit(const LogRecord& r) override { messages.push_back(std::string(level_name(r.level)) + " " + r.message); }
};

// Ties the handler to a scope: it leaves the shared logger even when an ASSERT ends the test
// early, so later tests do not write into it.
struct Capture {
    std::shared_ptr<Captured> handler = std::make_shared<Captured>();
    Capture() { lumvale::log.add_handler(handler); }
    ~Capture() { lumvale::log.remove_handler(handler); }
};

}  // namespace

TEST(EnvironmentBanner, LinesInOrder) {
    // The last argument holds a single quote, which makes the expected quoting switch to double
    // quotes for that item alone.
    BannerFacts facts{.args = {"/opt/Lumenvale/Lumenvale", "--tray", "it's"},
                      .role = "tray",
                      .log_path = "/home/a/.local/state/lumenvale/logs/lumvale-tray.log",
                      .toolkit = "Qt 6.4.2"};
    std::vector<std::string> lines = environment_banner(facts, false);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], std::string(64, '='));
    EXPECT_EQ(lines[1], "Lumenvale 3.17.0 starting  (role=tray, frozen=False)");
    // rfind with position 0 matches only at the start, so this is a prefix test for text that
    // differs between machines.
    EXPECT_EQ(lines[2].rfind("platform : Linux-", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("machine  : ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("runtime  : C++ 2020", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "toolkit  : Qt 6.4.2");
    EXPECT_EQ(lines[6], "executable: " + platform::current_executable().string());
    EXPECT_EQ(lines[7], "argv     : ['/opt/Lumenvale/Lumenvale', '--tray', \"it's\"]");
    EXPECT_EQ(lines[8], "log file : /home/a/.local/state/lumenvale/logs/lumvale-tray.log");

    facts.toolkit = "";
    lines = environment_banner(facts, true);
    EXPECT_EQ(lines[1], "Lumenvale 3.17.0 starting  (role=tray, frozen=True)");
    EXPECT_EQ(lines[5], "toolkit  : ?");
    EXPECT_EQ(runtime_version().find('\n'), std::string::npos);
}

TEST(EnvironmentBanner, WrittenAsInfoEntriesWithoutWindowsLinesHere) {
    Capture capture;
    BannerFacts facts{.args = {"Lumenvale"}, .role = "app", .log_path = "/tmp/x.log", .toolkit = ""};
    _log_environment(facts, true);
    std::vector<std::string> expected;
    // The expected entries come from the banner itself, so this compares level, order and count;
    // an extra Windows line would fail it.
    for (const auto& line : environment_banner(facts, true)) expected.push_back("INFO " + line);
    EXPECT_EQ(capture.handler->messages, expected);
}

TEST(HandlePressure, NothingOutsideWindows) {
    Capture capture;
    log_handle_pressure("(app heartbeat)");
    EXPECT_TRUE(capture.handler->messages.empty());
    EXPECT_EQ(_win_handle_count(), std::nullopt);
    EXPECT_EQ(_raise_windows_fd_limit(), std::nullopt);
}
