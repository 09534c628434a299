// `Lumenvale --tray` in a real system tray: an X server (Xvfb), Debian's
// trayer as the tray host and the reference server. The icon must be
// embedded in the host's panel (seen in the X window tree), and its menu,
// opened with a right click, must act: "Quit Lumenvale" ends the agent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "app/conf/app_conf.h"
#include "base/json_file.h"
#include "engine/api.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

#ifndef LUMVALE_APP_EXE
#error "LUMVALE_APP_EXE names the built Lumenvale executable"
#endif

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The program's full path on PATH ("" when absent): the test's process
// helpers start programs by path.
std::string which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return (fs::path(dir) / program).string();
    }
    return "";
}

// Polls `done` every 50 ms for at most `seconds`: these waits are for other
// processes (an X server, a tray host) to get somewhere, not for a clock.
template <class F>
bool wait_for(F done, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// An X server on a display it picks itself, stopped on destruction.
struct XServer {
    pid_t pid = -1;
    std::string display;
    XServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], 3);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~XServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A window of the tree: its name and absolute position and size.
struct XWindow {
    int x = 0, y = 0, w = 0, h = 0;
};

// The Lumenvale window embedded under trayer's "panel" window, if any.
std::optional<XWindow> embedded_icon(const std::string& tree) {
    std::istringstream lines(tree);
    std::string line;
    int panel_indent = -1;
    static const std::regex geometry(R"re((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re");
    while (std::getline(lines, line)) {
        const int indent = static_cast<int>(line.find_first_not_of(' '));
        if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
            panel_indent = indent;
            continue;
        }
        if (panel_indent < 0) continue;
        if (indent <= panel_indent && line.find("0x") != std::string::npos) break;  // left the panel's subtree
        std::smatch m;
        if (line.find("\"Lumenvale\"") != std::string::npos && std::regex_search(line, m, geometry)) {
            return XWindow{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
        }
    }
    return std::nullopt;
}

// A top-level Lumenvale window larger than a few pixels: the open menu.
bool menu_open(const std::string& tree) {
    static const std::regex top(R"re(^     0x[0-9a-f]+ "Lumenvale": \("Lumenvale" "Lumenvale"\)\s+(\d+)x(\d+))re");
    std::istringstream lines(tree);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, top) && std::stoi(m[1]) > 50 && std::stoi(m[2]) > 50) return true;
    }
    return false;
}

bool server_has(const DevServer& server, const std::string& path) {
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    const json manifest = api.manifest();
    for (const auto& f : manifest["files"])
        if (f["path"] == path && !f.value("deleted", false)) return true;
    return false;
}

}  // namespace

TEST(TrayInRealTrayHost, IconIsEmbeddedAndItsMenuQuits) {
    for (const char* tool : {"xvfb-run", "Xvfb", "trayer", "xwininfo", "xdotool"}) {
        if (which(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    }
    DevServer server;
    TestDir home;
    const fs::path root = home.path() / "Lumenvale";
    write_json_file(root / ".lumvale" / "config.json", json{{"server", server.url()}, {"token", server.user_token()}},
                    2);
    home.write("Lumenvale/Team/from-tray.txt", "synced by the tray agent\n");
    save_app_conf({{"root", root.string()}}, home.path() / ".lumvale-app.json");

    XServer x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    const std::map<std::string, std::string> env = {
        {"DISPLAY", x.display}, {"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "xcb"},
        {"WAYLAND_DISPLAY", ""}, {"LUMVALE_LOG_LEVEL", "CRITICAL"}};
    auto tree = [&] { return run_process({which("xwininfo"), "-root", "-tree"}, env, 20).out; };

    // The server answers before it accepts every client; a tray host that
    // came too early and gave up is started again.
    ASSERT_TRUE(wait_for([&] { return run_process({which("xwininfo"), "-root"}, env, 20).status == 0; }))
        << "no X server on " << x.display;
    Child trayer;
    auto start_trayer = [&] {
        trayer.pid = spawn_process({which("trayer"), "--edge", "bottom", "--align", "left", "--widthtype", "pixel",
                                    "--width", "200", "--heighttype", "pixel", "--height", "32"},
                                   env, home.path() / "trayer");
    };
    start_trayer();
    ASSERT_TRUE(wait_for([&] {
        if (::waitpid(trayer.pid, nullptr, WNOHANG) == trayer.pid) start_trayer();
        return tree().find("(\"panel\" \"trayer\")") != std::string::npos;
    })) << "trayer did not show its panel on " << x.display << ": " << home.read("trayer.err");

    Child agent;
    agent.pid = spawn_process({LUMVALE_APP_EXE, "--tray"}, env, home.path() / "tray");
    std::optional<XWindow> icon;
    // Embedded, and placed inside the 32-pixel panel at the bottom of the
    // screen once the host has laid it out.
    ASSERT_TRUE(wait_for([&] {
        icon = embedded_icon(tree());
        return icon && icon->y >= 600 - 32 && icon->w > 0 && icon->h > 0;
    })) << tree();
    EXPECT_LE(icon->y + icon->h, 600);

    // Its own pass at the first loop turn.
    EXPECT_TRUE(wait_for([&] { return server_has(server, "Team/from-tray.txt"); }));

    const std::string cx = std::to_string(icon->x + icon->w / 2);
    const std::string cy = std::to_string(icon->y + icon->h / 2);
    ASSERT_EQ(run_process({which("xdotool"), "mousemove", cx, cy, "click", "3"}, env, 20).status, 0);
    ASSERT_TRUE(wait_for([&] { return menu_open(tree()); })) << tree();
    // Up from the top wraps to the last enabled item, "Quit Lumenvale"
    // (the indicator and version lines below it are disabled).
    ASSERT_EQ(run_process({which("xdotool"), "key", "Up", "Return"}, env, 20).status, 0);
    int status = -1;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(agent.pid, &status, WNOHANG) == agent.pid; }))
        << "Quit did not end the agent";
    agent.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
