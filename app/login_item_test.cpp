/*
 * Checks how autostart is installed, queried, switched and removed on mac, Windows and Linux while
 * nothing real is started: commands go to a RecordingCommandRunner and files into a temporary
 * home. A typical test lets Fixture build a LoginItemEnv, passes it to install_autostart,
 * remove_autostart or toggle_autostart, then compares the notices, the recorded calls in order and
 * the files left behind. The tests of current_env, xdg_desktop_present and SystemCommandRunner
 * work on the real process environment or real child processes instead.
 */
#include "app/login_item.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>

#include "tests/support/test_dir.h"
#include "tests/support/scoped_env.h"

using namespace lumvale;
using namespace lumvale::login_item;
namespace fs = std::filesystem;
using Call = RecordingCommandRunner::Call;

namespace lumvale::login_item {
// Readable failures: the command as it would be typed.
void PrintTo(const RecordingCommandRunner::Call& c, std::ostream* os) {
    *os << (c.detached ? "start:" : "run:");
    // The brackets show where one argument ends: {"a b"} prints as [a b], while {"a", "b"} prints
    // as [a] [b].
    for (const auto& a : c.argv) *os << " [" << a << "]";
}
}  // namespace lumvale::login_item

namespace {

// Expected in full when a tray is available, so any change to the wording the user sees has to be
// made here too.
const char* const DONE_TRAY =
    "Done — the Lumenvale icon now lives next to your clock and keeps this folder synced in the background, "
    "starting automatically at login.";
// The 5 minutes must agree with the schedules asserted below: StartInterval 300 on mac and /MO 5
// on Windows.
const char* const DONE_PERIODIC = "Done — your folder now syncs in the background every 5 minutes.";
const char* const TURNED_OFF =
    "Lumenvale will no longer start automatically at login, and background syncing has been stopped on this "
    "computer. Your files stay safe on the server and in the web portal. Turn it back on any time.";

// Each case builds its own Fixture, so recorded calls, files and the linux_ends count start fresh.
// Environments made by env() hold a callback into the fixture, so it must outlive them and stay
// where it is.
struct Fixture {
    TestDir home;
    // Shared with the environment, so the test can read the calls after the code under test has
    // made them.
    std::shared_ptr<RecordingCommandRunner> runner = std::make_shared<RecordingCommandRunner>();
    int linux_ends = 0;

    // Builds a complete environment with fixed identity values, so that expected command lines can
    // be written out literally. Tests that need a missing field or no desktop session change the
    // returned copy.
    LoginItemEnv env(Platform platform, bool tray, const fs::path& exe = "/Applications/Lumenvale.app/Contents/MacOS/Lumenvale") {
        LoginItemEnv e;
        e.platform = platform;
        e.home = home.path();
        e.xdg_config = home.path() / ".config";
        e.tray_available = tray;
        e.desktop_session = true;
        e.exe = exe;
        // The blank in this path makes the tests that pass it on a command line cover quoting as
        // well.
        e.root = "/Users/anna/Lumenvale Files";
        e.app_id = "com.lumenvale.app";
        e.uid = "501";
        e.user = "anna";
        e.runner = runner;
        e.end_linux_tray = [this] { ++linux_ends; };
        return e;
    }
};

// Reads the bytes unchanged, so line ends and tabs compare exactly. A file that can't be opened
// gives an empty string, which is why callers first assert that it exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Arguments are joined with single blanks, and quotes go only around those that contain a blank.
// An empty list must give an empty string.
TEST(LoginItem, WindowsCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {"no blanks", {"C:\\Lumenvale\\Lumenvale.exe", "--tray"}, "C:\\Lumenvale\\Lumenvale.exe --tray"},
        {"executable with a blank",
         {"C:\\Program Files\\Lumenvale\\Lumenvale.exe", "--tray"},
         "\"C:\\Program Files\\Lumenvale\\Lumenvale.exe\" --tray"},
        {"root with a blank",
         {"C:\\L\\Lumenvale.exe", "--background-sync", "D:\\My Files"},
         "C:\\L\\Lumenvale.exe --background-sync \"D:\\My Files\""},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.expected) << c.name;
}

// Two rules meet here. A blank or a special character puts the argument in double quotes, with a
// backslash before dollar, backtick, double quote and backslash. A percent sign starts a field
// code in an Exec line, so it is doubled, and that alone needs no quotes. The single quote needs
// the surrounding quotes but no backslash, and an empty argument becomes "" because it would
// otherwise vanish from the line.
TEST(LoginItem, DesktopExecQuote) {
    struct Case {
        const char* name;
        std::string arg;
        std::string expected;
    } cases[] = {
        {"plain", "/usr/bin/lumenvale", "/usr/bin/lumenvale"},
        {"switch", "--tray", "--tray"},
        {"blank", "/opt/My Apps/Lumenvale", "\"/opt/My Apps/Lumenvale\""},
        {"dollar and backtick escaped", "/opt/$x`y", "\"/opt/\\$x\\`y\""},
        {"double quote escaped", "/opt/a\"b", "\"/opt/a\\\"b\""},
        {"backslash escaped", "/opt/a\\b", "\"/opt/a\\\\b\""},
        {"single quote quoted", "/home/o'neil/app", "\"/home/o'neil/app\""},
        {"percent doubled", "/opt/100%/app", "/opt/100%%/app"},
        {"empty argument kept", "", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.arg), c.expected) << c.name;
}

// The tray flag selects between two agents: one that runs --tray and has a SuccessfulExit
// condition, and one that runs --background-sync with the root every 300 seconds.
TEST(LoginItem, MacInstallWritesTheAgentAndReloadsIt) {
    struct Case {
        const char* name;
        bool tray;
        fs::path exe;
        std::vector<std::string> program;
        const char* done;
    } cases[] = {
        {"with the tray", true, "/Applications/Lumen vale.app/Contents/MacOS/Lumenvale",
         {"/Applications/Lumen vale.app/Contents/MacOS/Lumenvale", "--tray"}, DONE_TRAY},
        {"without a tray", false, "/opt/lv/Lumenvale",
         {"/opt/lv/Lumenvale", "--background-sync", "/Users/anna/Lumenvale Files"}, DONE_PERIODIC},
    };
    for (const auto& c : cases) {
        Fixture f;
        const LoginItemEnv env = f.env(Platform::mac, c.tray, c.exe);
        const auto notices = install_autostart(env);
        EXPECT_EQ(notices, (std::vector<Notice>{{false, c.done}})) << c.name;
        const fs::path plist = f.home.path() / "Library" / "LaunchAgents" / "com.lumenvale.app.sync.plist";
        EXPECT_EQ(launch_agent_path(env), plist);
        ASSERT_TRUE(fs::exists(plist)) << c.name;
        EXPECT_TRUE(fs::is_directory(f.home.path() / "Library" / "Logs" / "Lumenvale")) << c.name;
        const std::string text = slurp(plist);
        EXPECT_NE(text.find("<key>Label</key>\n\t<string>com.lumenvale.app.sync</string>"), std::string::npos)
            << c.name;
        // The whole array is built with its exact tabs and closing tag, so a missing, reordered or
        // additional argument makes the search fail.
        std::string args = "<key>ProgramArguments</key>\n\t<array>\n";
        for (const auto& a : c.program) args += "\t\t<string>" + a + "</string>\n";
        EXPECT_NE(text.find(args + "\t</array>"), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find("<key>RunAtLoad</key>\n\t<true/>"), std::string::npos) << c.name;
        const std::string log = (f.home.path() / "Library/Logs/Lumenvale/tray.log").string();
        EXPECT_NE(text.find("<key>StandardOutPath</key>\n\t<string>" + log), std::string::npos) << c.name;
        EXPECT_NE(text.find("<key>StandardErrorPath</key>\n\t<string>" + log), std::string::npos) << c.name;
        // Comparing the search result with the flag tests both directions: the key must be present
        // with a tray and absent without one. The next check does the reverse for StartInterval.
        EXPECT_EQ(text.find("<key>SuccessfulExit</key>\n\t\t<false/>") != std::string::npos, c.tray) << c.name;
        EXPECT_EQ(text.find("<key>StartInterval</key>\n\t<integer>300</integer>") != std::string::npos, !c.tray)
            << c.name;
        // Unload has to come before load, so that launchd drops an agent loaded earlier and reads
        // the new plist. It is expected on a first install too, when there is nothing to unload.
        std::vector<Call> expected = {{false, {"launchctl", "unload", plist.string()}},
                                      {false, {"launchctl", "load", plist.string()}}};
        // Only the tray variant adds a third, detached call, which starts the tray without waiting
        // for it to end.
        if (c.tray) expected.push_back({true, {c.exe.string(), "--tray"}});
        EXPECT_EQ(f.runner->calls(), expected) << c.name;
        EXPECT_TRUE(autostart_enabled(env)) << c.name;
    }
}

TEST(LoginItem, MacRemoveUnloadsDeletesAndEndsOnlyOwnAgents) {
    Fixture f;
    const LoginItemEnv env = f.env(Platform::mac, true, "/Applications/Lumen vale.app/Contents/MacOS/Lumenvale");
    install_autostart(env);
    // Drops the calls made by the install, so the comparison below sees only those of the removal.
    f.runner->clear();
    remove_autostart(env);
    const fs::path plist = launch_agent_path(env);
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(autostart_enabled(env));
    // With -f the pattern is matched against the full command line. The caret ties it to this
    // executable's path, the dot in ".app" is escaped to match literally, and the ending accepts a
    // blank or the end of the line, so "--tray" and "--tray x" match but "--trayx" does not. -U
    // 501 limits it to this user's processes, and "--" ends the options.
    EXPECT_EQ(f.runner->calls(),
              (std::vector<Call>{
                  {false, {"launchctl", "unload", plist.string()}},
                  {false,
                   {"pkill", "-U", "501", "-f", "--", "^/Applications/Lumen vale\\.app/Contents/MacOS/Lumenvale --tray( |$)"}},
              }));
    EXPECT_EQ(f.linux_ends, 0);
}

// A failed create must reach the user as an error notice carrying the exit status, start no tray
// and leave the switch off.
TEST(LoginItem, WindowsTask) {
    struct Case {
        const char* name;
        bool tray;
        int create_status;
        std::vector<std::string> expected_argv;
        Notice notice;
        bool started_tray;
    } cases[] = {
        {"at logon with the tray", true, 0,
         {"schtasks", "/Create", "/F", "/SC", "ONLOGON", "/TN", "Lumenvale Sync", "/TR",
          "\"C:\\Program Files\\Lumenvale\\Lumenvale.exe\" --tray"},
         {false, DONE_TRAY}, true},
        {"every 5 minutes without", false, 0,
         {"schtasks", "/Create", "/F", "/SC", "MINUTE", "/MO", "5", "/TN", "Lumenvale Sync", "/TR",
          "\"C:\\Program Files\\Lumenvale\\Lumenvale.exe\" --background-sync \"/Users/anna/Lumenvale Files\""},
         {false, DONE_PERIODIC}, false},
        {"schtasks fails", true, 5,
         {"schtasks", "/Create", "/F", "/SC", "ONLOGON", "/TN", "Lumenvale Sync", "/TR",
          "\"C:\\Program Files\\Lumenvale\\Lumenvale.exe\" --tray"},
         {true, "Could not set up auto-start: schtasks exited with status 5"}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        bool created = false;
        // Plays the part of schtasks: /Create returns the status of the case and remembers whether
        // it succeeded, and /Query finds the task only after a successful create. With status 5,
        // created stays false, the query returns 1 and switch_on must be false. The lambda refers
        // to created by reference, so that variable has to live as long as the runner is used.
        f.runner->status = [&](const std::vector<std::string>& argv) {
            if (argv.size() > 1 && argv[1] == "/Create") {
                created = c.create_status == 0;
                return c.create_status;
            }
            if (argv.size() > 1 && argv[1] == "/Query") return created ? 0 : 1;
            return 0;
        };
        const LoginItemEnv env = f.env(Platform::windows, c.tray, "C:\\Program Files\\Lumenvale\\Lumenvale.exe");
        const ToggleOutcome out = toggle_autostart(env, true);
        EXPECT_EQ(out.notices, std::vector<Notice>{c.notice}) << c.name;
        EXPECT_EQ(out.switch_on, c.create_status == 0) << c.name;
        auto calls = f.runner->calls();
        // Stops before front() and back() could be called on an empty list, and makes sure that
        // the two are different calls.
        ASSERT_GE(calls.size(), 2u) << c.name;
        EXPECT_EQ(calls.front(), (Call{false, c.expected_argv})) << c.name;
        EXPECT_EQ(calls.back(), (Call{false, {"schtasks", "/Query", "/TN", "Lumenvale Sync"}})) << c.name;
        // Looks for a detached call anywhere in the list, so its place between create and query is
        // left open.
        const bool started = std::any_of(calls.begin(), calls.end(), [](const Call& k) { return k.detached; });
        EXPECT_EQ(started, c.started_tray) << c.name;
    }
}

TEST(LoginItem, WindowsRemoveDeletesTheTaskAndEndsThisUsersAgents) {
    Fixture f;
    const LoginItemEnv env = f.env(Platform::windows, true, "C:\\Program Files\\Lumenvale\\Lumenvale.exe");
    // Indexing argv[1] without a size check works because the commands expected here all have at
    // least two elements. The query returns 1, meaning the task is gone, which matches the switch
    // being off.
    f.runner->status = [](const std::vector<std::string>& argv) { return argv[1] == "/Query" ? 1 : 0; };
    const ToggleOutcome out = toggle_autostart(env, false);
    EXPECT_EQ(out.notices, (std::vector<Notice>{{false, TURNED_OFF}}));
    EXPECT_FALSE(out.switch_on);
    // The order is part of the check: delete the task, end the running agents, then query for the
    // state to show. The taskkill filters name the user, the program and the --tray switch.
    EXPECT_EQ(f.runner->calls(),
              (std::vector<Call>{
                  {false, {"schtasks", "/Delete", "/F", "/TN", "Lumenvale Sync"}},
                  {false,
                   {"taskkill", "/F", "/FI", "USERNAME eq anna", "/FI", "IMAGENAME eq Lumenvale.exe", "/FI",
                    "COMMANDLINE eq *--tray*"}},
                  {false, {"schtasks", "/Query", "/TN", "Lumenvale Sync"}},
              }));
}

// Walks one entry through on and off. In the backslash case two layers of escaping add up: quoting
// the argument turns one backslash into two, and escaping the value for the desktop file turns
// those into four. The C++ literal shows eight because it doubles them once more.
TEST(LoginItem, LinuxAutostartEntry) {
    struct Case {
        const char* name;
        fs::path exe;
        std::string exec_line;
    } cases[] = {
        {"plain path", "/usr/lib/lumenvale/Lumenvale", "Exec=/usr/lib/lumenvale/Lumenvale --tray"},
        {"path with a blank", "/opt/Lumen vale/Lumenvale", "Exec=\"/opt/Lumen vale/Lumenvale\" --tray"},
        {"backslash takes four", "/opt/a\\b/Lumenvale", "Exec=\"/opt/a\\\\\\\\b/Lumenvale\" --tray"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const LoginItemEnv env = f.env(Platform::linux, true, c.exe);
        const ToggleOutcome on = toggle_autostart(env, true);
        EXPECT_EQ(on.notices, (std::vector<Notice>{{false, DONE_TRAY}})) << c.name;
        EXPECT_TRUE(on.switch_on) << c.name;
        const fs::path file = f.home.path() / ".config" / "autostart" / "com.lumenvale.app.desktop";
        ASSERT_TRUE(fs::exists(file)) << c.name;
        const std::string text = slurp(file);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // file begins with the group header.
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << c.name;
        // The line breaks on both sides demand a complete line, so Exec with an extra argument
        // would not pass.
        for (const std::string& line : {std::string("Type=Application"), std::string("Name=Lumenvale"),
                                       c.exec_line, std::string("X-GNOME-Autostart-enabled=true")})
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << text;
        EXPECT_EQ(f.runner->calls(), (std::vector<Call>{{true, {c.exe.string(), "--tray"}}})) << c.name;

        const ToggleOutcome off = toggle_autostart(env, false);
        EXPECT_EQ(off.notices, (std::vector<Notice>{{false, TURNED_OFF}})) << c.name;
        EXPECT_FALSE(off.switch_on) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
        // The count covers both switches, so the callback ran exactly once over the whole cycle.
        EXPECT_EQ(f.linux_ends, 1) << c.name << ": this user's agents ended";
    }
}

// The file's existence is not enough: the [Desktop Entry] group must be there and must not switch
// the entry off. Hidden=true counts only inside that group, so the same line under [Other] leaves
// the entry enabled.
TEST(LoginItem, LinuxEnabledReadsTheEntry) {
    struct Case {
        const char* name;
        const char* content;  // nullptr = no file
        bool expected;
    } cases[] = {
        {"no file", nullptr, false},
        {"ours", "[Desktop Entry]\nType=Application\nExec=x --tray\nX-GNOME-Autostart-enabled=true\n", true},
        {"switched off in the desktop's settings", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"hidden", "[Desktop Entry]\nHidden=true\n", false},
        {"not an entry", "garbage\n", false},
        {"hidden only in another group", "[Desktop Entry]\nType=Application\n[Other]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        Fixture f;
        const LoginItemEnv env = f.env(Platform::linux, true);
        if (c.content) f.home.write(".config/autostart/com.lumenvale.app.desktop", c.content);
        EXPECT_EQ(autostart_enabled(env), c.expected) << c.name;
    }
}

// Without a desktop session or without a tray, the toggle only hands the user a crontab line to
// add by hand. It must run no command, create no autostart folder and leave the switch off, since
// nothing has been installed yet.
TEST(LoginItem, CrontabWhereThereIsNoDesktop) {
    struct Case {
        const char* name;
        bool desktop;
        bool tray;
        fs::path exe;
        std::string line;
    } cases[] = {
        {"no desktop session", false, true, "/usr/bin/Lumenvale",
         "*/5 * * * * /usr/bin/Lumenvale --background-sync \"/Users/anna/Lumenvale Files\""},
        {"desktop without a tray", true, false, "/opt/Lumen vale/Lumenvale",
         "*/5 * * * * \"/opt/Lumen vale/Lumenvale\" --background-sync \"/Users/anna/Lumenvale Files\""},
    };
    for (const auto& c : cases) {
        Fixture f;
        LoginItemEnv env = f.env(Platform::linux, c.tray, c.exe);
        env.desktop_session = c.desktop;
        EXPECT_EQ(crontab_line(env), c.line) << c.name;
        const ToggleOutcome out = toggle_autostart(env, true);
        EXPECT_EQ(out.notices, (std::vector<Notice>{{false, "Add this to your crontab:\n" + c.line}})) << c.name;
        EXPECT_FALSE(out.switch_on) << c.name;
        EXPECT_TRUE(f.runner->calls().empty()) << c.name;
        EXPECT_FALSE(fs::exists(f.home.path() / ".config" / "autostart")) << c.name;
    }
}

TEST(LoginItem, InstallFailureIsShown) {
    Fixture f;
    // A file where the autostart folder must go.
    f.home.write(".config/autostart", "in the way");
    const LoginItemEnv env = f.env(Platform::linux, true);
    const ToggleOutcome out = toggle_autostart(env, true);
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_TRUE(out.notices[0].error);
    // Only the beginning is compared, which leaves the cause after the colon free to vary.
    EXPECT_EQ(out.notices[0].text.rfind("Could not set up auto-start: ", 0), 0u) << out.notices[0].text;
    EXPECT_FALSE(out.switch_on);
}

// Any one of the four variables is enough, but an empty value counts the same as an absent one.
TEST(LoginItem, DesktopPresence) {
    struct Case {
        const char* name;
        const char* desktop;
        const char* session;
        const char* display;
        const char* wayland;
        bool expected;
    } cases[] = {
        {"nothing", nullptr, nullptr, nullptr, nullptr, false},
        {"empty values", "", "", "", "", false},
        {"desktop named", "GNOME", nullptr, nullptr, nullptr, true},
        {"session named", nullptr, "plasma", nullptr, nullptr, true},
        {"X display", nullptr, nullptr, ":0", nullptr, true},
        {"Wayland", nullptr, nullptr, nullptr, "wayland-0", true},
    };
    for (const auto& c : cases) {
        // All four variables are controlled in every case, so the desktop of the machine running
        // the tests can't affect the result.
        ScopedEnv a("XDG_CURRENT_DESKTOP", c.desktop), b("DESKTOP_SESSION", c.session), d("DISPLAY", c.display),
            w("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(xdg_desktop_present(), c.expected) << c.name;
    }
}

// Expects a Linux build, where the configuration folder falls back to .config under HOME. The
// executable path and application id depend on the build, so they are only checked for not being
// empty.
TEST(LoginItem, CurrentEnv) {
    TestDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    const LoginItemEnv env = current_env("/data/root");
    EXPECT_EQ(env.platform, Platform::linux);
    EXPECT_EQ(env.home, home.path());
    EXPECT_EQ(env.xdg_config, home.path() / ".config");
    EXPECT_EQ(env.root, fs::path("/data/root"));
    EXPECT_FALSE(env.exe.empty());
    EXPECT_FALSE(env.app_id.empty());
    EXPECT_EQ(env.uid, std::to_string(::getuid()));
    ASSERT_TRUE(env.runner);
    EXPECT_EQ(tray_command(env), (std::vector<std::string>{env.exe.string(), "--tray"}));
    EXPECT_EQ(background_command(env), (std::vector<std::string>{env.exe.string(), "--background-sync", "/data/root"}));
    // A second override in the same scope shows that XDG_CONFIG_HOME wins over the HOME fallback
    // and is read anew on each call.
    ScopedEnv x2("XDG_CONFIG_HOME", "/elsewhere/conf");
    EXPECT_EQ(current_env("/r").xdg_config, fs::path("/elsewhere/conf"));
}

// Runs real programs. A normal exit passes its status through, as 7 does from the shell, while -1
// stands for no usable status: a program that can't be started, an empty command, or one that
// overruns its time, like the 30 second sleep given 0.2 seconds.
TEST(LoginItem, SystemRunnerReportsExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        double timeout;
        int expected;
    } cases[] = {
        {"success", {"true"}, 10, 0},
        {"failure", {"false"}, 10, 1},
        {"status passed on", {"sh", "-c", "exit 7"}, 10, 7},
        {"missing program", {"/nonexistent/lumvale-no-such-program"}, 10, -1},
        {"empty", {}, 10, -1},
        {"killed past its time", {"sleep", "30"}, 0.2, -1},
    };
    SystemCommandRunner runner;
    for (const auto& c : cases) EXPECT_EQ(runner.run(c.argv, c.timeout), c.expected) << c.name;
}

// With no place for the item file, install must report an error and run nothing. Removal must
// still end running agents: through the callback on Linux, and through pkill on mac, where no
// launchctl unload is expected because there is no plist path to give it.
TEST(LoginItem, NoItemFileWithoutItsPlace) {
    struct Case {
        const char* name;
        Platform platform;
        bool clear_home;
        bool clear_id;
        std::vector<Call> remove_calls;
        int linux_ends;
    } cases[] = {
        {"linux without a config folder", Platform::linux, true, false, {}, 1},
        {"linux without an application id", Platform::linux, false, true, {}, 1},
        {"mac without a home", Platform::mac, true, false,
         {{false, {"pkill", "-U", "501", "-f", "--", "^/opt/lv/Lumenvale --tray( |$)"}}}, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        LoginItemEnv env = f.env(c.platform, true, "/opt/lv/Lumenvale");
        // Both folders are cleared because the Linux entry lives under xdg_config and the mac
        // agent under home.
        if (c.clear_home) {
            env.home.clear();
            env.xdg_config.clear();
        }
        if (c.clear_id) env.app_id.clear();
        const auto notices = install_autostart(env);
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_TRUE(notices[0].error) << c.name << ": " << notices[0].text;
        // Has to come before remove_autostart. It proves the list is still empty, so the
        // comparison after it covers the removal alone.
        EXPECT_TRUE(f.runner->calls().empty()) << c.name;
        remove_autostart(env);
        EXPECT_EQ(f.runner->calls(), c.remove_calls) << c.name;
        EXPECT_EQ(f.linux_ends, c.linux_ends) << c.name;
        EXPECT_FALSE(autostart_enabled(env)) << c.name;
    }
}
