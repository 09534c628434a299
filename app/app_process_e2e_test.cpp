// The Lumenvale executable's roles as real processes against the reference
// server: the one-shot sync with and without a root, both switches together,
// a failing pass, and the start-up crash path.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "app/app_shell.h"
#include "app/conf/app_conf.h"
#include "app/messages.h"
#include "app/run_app.h"
#include "app/tray_texts.h"
#include "base/json_file.h"
#include "base/version.h"
#include "diag/log_decode.h"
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

// A computer linked to the server's normal user: a home folder and a sync
// root with config.json (server address and device token) and one file.
struct Computer {
    // Must stay the first member: root, conf and logs are built from home.path(), and members are
    // initialised in the order they are declared.
    TestDir home;
    fs::path root = home.path() / "Lumenvale";
    fs::path conf = home.path() / ".lumvale-app.json";
    fs::path logs = home.path() / ".local" / "state" / "lumenvale" / "logs";

    explicit Computer(const DevServer& server) {
        // This file is what makes the folder count as linked: run_background_sync refuses a root
        // without .lumvale/config.json. The application configuration is not written here, so a
        // test that wants the root found without an argument has to call configure_root itself.
        write_json_file(root / ".lumvale" / "config.json",
                        json{{"server", server.url()}, {"token", server.user_token()}}, 2);
        // In a folder: files lying loose in the root are the administrator's.
        home.write("Lumenvale/Team/hello.txt", "hello from the one-shot sync\n");
    }
    void configure_root() const { save_app_conf({{"root", root.string()}}, conf); }

    // No display of any kind (empty counts as unset): the one-shot sync must not need one.
    std::map<std::string, std::string> env() const {
        // HOME sends the configuration, the logs and the pid file into the temporary folder, so
        // tests do not touch the real user's home. The INFO lines the tests look for are expected
        // in the log file even with the level set to WARNING here.
        return {{"HOME", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                {"QT_QPA_PLATFORM", ""}, {"LUMVALE_LOG_LEVEL", "WARNING"}};
    }
    // Takes the arguments by value because the executable's path is put in front of them. A test
    // that needs another environment calls run_process itself with a changed copy of env().
    ProcessResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), LUMVALE_APP_EXE);
        return run_process(args, env());
    }
    // The role picks the file, so "sync" reads lumvale-sync.log. A second run in the same home may
    // find the first run's lines there too.
    std::string log_text(const std::string& role) const {
        return decode_log_file(logs / ("lumvale-" + role + ".log"), {});
    }
};

bool server_has(const DevServer& server, const std::string& path) {
    // Asks the server with the same token as the computer under test, so the answer covers what
    // that user can see.
    Api api(json{{"server", server.url()}, {"token", server.user_token()}});
    json manifest = api.manifest();
    for (const auto& f : manifest["files"]) {
        // An entry marked deleted does not count as present; an entry without the "deleted" key
        // counts as not deleted.
        if (f["path"] == path && !f.value("deleted", false)) return true;
    }
    return false;
}

// Takes two admin calls: the reports are asked for by numeric device id, so the list is searched
// first for the entry whose machine_id is the test user's.
json device_reports(const DevServer& server) {
    json devices = json::parse(server.admin({"list-devices"}));
    for (const auto& d : devices) {
        if (d["machine_id"] == DevServer::USER_MACHINE)
            return json::parse(server.admin({"show-reports", "--device", std::to_string(d["id"].get<long long>())}));
    }
    // Throwing keeps a missing device apart from a device without reports. Returning an empty list
    // here would let the tests that expect no report pass for the wrong reason.
    throw std::runtime_error("the user's device is not listed");
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(BackgroundSyncProcess, SyncsTheRootNamedOnTheCommandLine) {
    DevServer server;
    Computer pc(server);
    // configure_root is not called, so the root can only come from the argument, and the later
    // check that no application configuration exists has a meaning.
    ProcessResult o = pc.run({"--background-sync", pc.root.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(server_has(server, "Team/hello.txt"));
    std::string text = pc.log_text("sync");
    // The version is written out here, while the --version case below uses VERSION, so a change of
    // the logged version needs this text changed as well.
    EXPECT_TRUE(contains(text, " INFO  Lumenvale 3.17.0 starting  (role=sync, frozen=False)\n")) << text;
    EXPECT_FALSE(fs::exists(pc.conf)) << "the one-shot sync writes no application configuration";
}

TEST(BackgroundSyncProcess, WithoutARootArgumentSyncsTheConfiguredRoot) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    // The argument list names no folder, so the root has to come from the file configure_root
    // wrote.
    ProcessResult o = pc.run({"--background-sync"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(server_has(server, "Team/hello.txt"));
}

TEST(BackgroundSyncProcess, WithNoRootAtAllExitsOneAndDoesNothingElse) {
    DevServer server;
    Computer pc(server);
    ProcessResult o = pc.run({"--background-sync"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_FALSE(server_has(server, "Team/hello.txt"));
    EXPECT_FALSE(fs::exists(pc.conf));
    // The folder is linked and would sync if it were named. A missing state.json therefore shows
    // that the role stopped before any pass over it.
    EXPECT_FALSE(fs::exists(pc.root / ".lumvale" / "state.json"));
    EXPECT_TRUE(contains(pc.log_text("sync"), " INFO  background-sync: no root configured\n"));
}

TEST(BackgroundSyncProcess, AFolderNeverLinkedIsLeftUntouched) {
    DevServer server;
    Computer pc(server);
    pc.home.write("Plain/mine.txt", "mine");
    // Two ways to miss the link: "typo" does not exist at all, and "Plain" exists but has no
    // .lumvale/config.json. Both end at the same check, before the pass.
    for (const fs::path& root : {pc.home.path() / "typo", pc.home.path() / "Plain"}) {
        ProcessResult o = pc.run({"--background-sync", root.string()});
        EXPECT_EQ(o.status, 1) << root;
        // Both rounds use the same home, so the message is matched together with the folder's
        // path; otherwise the first round's line could satisfy the second.
        EXPECT_TRUE(contains(pc.log_text("sync"), root.string() + " is not a linked folder")) << root;
    }
    EXPECT_FALSE(fs::exists(pc.home.path() / "typo"));
    // Compares the whole listing instead of looking for mine.txt alone, so an entry added beside
    // it fails the test.
    EXPECT_EQ(pc.home.list("Plain"), std::vector<std::string>{"mine.txt"});
}

TEST(BackgroundSyncProcess, BothRoleSwitchesRunTheOneShotSync) {
    // In the second order --tray stands where the folder argument would be. The configured root
    // must still be synced, so the switch may not be taken for a folder name.
    for (const auto& args : {std::vector<std::string>{"--tray", "--background-sync"},
                             std::vector<std::string>{"--background-sync", "--tray"}}) {
        // Built anew for each order: a file uploaded or a log written in the first round could
        // otherwise make the second one pass.
        DevServer server;
        Computer pc(server);
        pc.configure_root();
        ProcessResult o = pc.run(args);
        ASSERT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
        EXPECT_TRUE(server_has(server, "Team/hello.txt")) << ::testing::PrintToString(args);
        // A one-shot sync logs as one, whatever else the command line says:
        // the tray agent's log is neither opened nor rotated under it.
        EXPECT_TRUE(contains(pc.log_text("sync"), "(role=sync, frozen=False)")) << ::testing::PrintToString(args);
        EXPECT_FALSE(fs::exists(pc.logs / "lumvale-tray.log")) << ::testing::PrintToString(args);
        EXPECT_FALSE(contains(o.err, "tray agent"));
    }
}

TEST(BackgroundSyncProcess, AFailedPassExitsOneWithTheFailureLogged) {
    DevServer server;
    Computer pc(server);
    // Killed only after the folder has been linked, so the run gets past the linked-folder check
    // and the failure comes from the pass itself.
    server.kill();
    ProcessResult o = pc.run({"--background-sync", pc.root.string()});
    EXPECT_EQ(o.status, 1);
    std::string text = pc.log_text("sync");
    EXPECT_TRUE(contains(text, " ERROR background-sync failed\n")) << text;
    // run_background_sync catches whatever the pass throws and returns 1, so the exception must
    // not reach the start-up crash handling, which logs FATAL.
    EXPECT_FALSE(contains(text, "FATAL")) << "a failed pass is no start-up crash";
}

// Questions about the program and options it does not know are answered
// before anything starts: no log folder, no configuration, no pass.
TEST(LumenvaleProcess, HelpVersionAndUnknownOptionsStartNothing) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    // out_start is compared as a prefix and err as the whole text. In the case "-x --version" the
    // unknown option wins over the version question: status 2 and no version expected.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err;
    } cases[] = {
        {{"--version"}, 0, std::string("Lumenvale ") + VERSION + "\n", ""},
        {{"--help"}, 0, "Usage: Lumenvale [--tray | --background-sync [FOLDER]]\n", ""},
        {{"--tray", "-h"}, 0, "Usage: Lumenvale", ""},
        {{"--bogus"}, 2, "", "Lumenvale: unknown option '--bogus'; see 'Lumenvale --help'\n"},
        {{"--background-sync", pc.root.string(), "--fast"}, 2, "",
         "Lumenvale: unknown option '--fast'; see 'Lumenvale --help'\n"},
        {{"-x", "--version"}, 2, "", "Lumenvale: unknown option '-x'; see 'Lumenvale --help'\n"},
    };
    // The cases share one computer and server. That works because each must leave nothing behind,
    // and the three absence checks are repeated after each run to show which case broke this.
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        ProcessResult o = pc.run(c.args);
        EXPECT_EQ(o.status, c.status) << label << o.err;
        // rfind with position 0 can match only at the start, so 0 means the output begins with
        // out_start. An empty out_start matches any output, which leaves standard output unchecked
        // in the unknown-option cases.
        EXPECT_EQ(o.out.rfind(c.out_start, 0), 0u) << label << o.out;
        EXPECT_EQ(o.err, c.err) << label;
        EXPECT_FALSE(fs::exists(pc.logs)) << label;
        EXPECT_FALSE(fs::exists(pc.root / ".lumvale" / "state.json")) << label;
        EXPECT_FALSE(server_has(server, "Team/hello.txt")) << label;
    }
    ProcessResult help = pc.run({"--help"});
    for (const char* role : {"desktop window", "--tray", "tray agent", "--background-sync [FOLDER]", "once"}) {
        EXPECT_TRUE(contains(help.out, role)) << role << "\n" << help.out;
    }
}

TEST(WindowProcess, WithoutADisplayTheStartFailsCleanly) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    // No role switch means the desktop window, and env() offers it neither a display nor a
    // platform choice.
    ProcessResult o = pc.run({});
    EXPECT_EQ(o.status, 1) << o.err;
#if LUMVALE_APP_HAS_GUI
    // Qt cannot open a window here: the crash path, not Qt's abort.
    EXPECT_TRUE(contains(o.err, "FATAL: unhandled exception during startup\nno display to open the window on")) << o.err;
    // The root is configured and the server is up, so the crash report can be delivered. The size
    // is asserted before reports[0] is read.
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "crash");
    EXPECT_EQ(reports[0]["role"], "app");
    EXPECT_TRUE(contains(pc.log_text("app"), " ERROR FATAL: unhandled exception during startup\n"));
#else
    // Without a toolkit the start is refused with a message instead of a crash, so no report may
    // arrive even though the computer is linked.
    EXPECT_TRUE(contains(o.err, NO_TOOLKIT_LINE)) << o.err;
    EXPECT_TRUE(device_reports(server).empty());
#endif
}

#if LUMVALE_APP_HAS_GUI
// Qt ends a process whose display it cannot reach with an abort; the start
// must still fail through the crash path with status 1 and a report.
TEST(WindowProcess, ADisplayQtCannotReachTakesTheCrashPath) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    // A changed copy of the environment: Computer::run would pass the unchanged one, with DISPLAY
    // empty.
    auto env = pc.env();
    env["DISPLAY"] = ":7913";  // no X server answers there
    ProcessResult o = run_process({LUMVALE_APP_EXE}, env);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(contains(o.err, "FATAL: unhandled exception during startup\nQt fatal error: ")) << o.err;
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "crash");
    EXPECT_EQ(reports[0]["role"], "app");
    std::string text = pc.log_text("app");
    EXPECT_TRUE(contains(text, " ERROR FATAL: unhandled exception during startup\nQt fatal error: ")) << text;
    // The offscreen test below finds this file while a window runs, so its absence shows that the
    // start failed before that stage.
    EXPECT_FALSE(fs::exists(pc.home.path() / ".lumvale-app.pid")) << "no window was created";
}

TEST(WindowProcess, OnTheOffscreenPlatformItRunsWithPidFileAndStartupReport) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    auto env = pc.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    // Spawned instead of run, because the window stays in its main loop until this test kills it;
    // waiting for it to exit would hang.
    pid_t pid = spawn_process({LUMVALE_APP_EXE}, env, pc.home.path() / "window");
    ASSERT_GT(pid, 0);
    // The start-up report is the window's sign of life; wait for it (30 s at most).
    json reports;
    // A steady clock keeps the limit at 30 s even if the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        reports = device_reports(server);
        if (!reports.empty()) break;
        ::poll(nullptr, 0, 100);
    }
    // Read while the process is still alive. The assertions wait until it has been killed and
    // reaped, because a failing ASSERT returns at once and would leave the window running.
    std::string pid_text = pc.home.read(".lumvale-app.pid");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Also catches the timeout: the loop then ends with an empty list, and the test stops here
    // instead of reading reports[0].
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "startup");
    EXPECT_EQ(reports[0]["role"], "app");
    EXPECT_EQ(pid_text, std::to_string(pid));
    std::string text = pc.log_text("app");
    // The geometry entry ends at "=" because its numbers depend on the labels' width; they are
    // read and checked separately below.
    for (const char* crumb : {" INFO  main() entered\n", " INFO  root window created\n",
                              " INFO  config loaded (configured=True)\n", " INFO  window: geometry=",
                              " INFO  entering main loop\n"}) {
        EXPECT_TRUE(contains(text, crumb)) << crumb << "\n" << text;
    }
    // 780 x 640, wider only as far as the action row's labels need.
    int width = 0, height = 0;
    // sscanf matches from the first character it is given, so the position of the text is needed
    // first. From "window: geometry=780x640" it reads 780 and 640, and a result of 2 means that
    // both were found.
    const std::size_t at = text.find("window: geometry=");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(text.c_str() + at, "window: geometry=%dx%d", &width, &height), 2);
    EXPECT_GE(width, 780);
    EXPECT_LE(width, 860);
    EXPECT_EQ(height, 640);
}
#endif

TEST(TrayProcess, WithoutADisplaySaysWhatIsMissing) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    ProcessResult o = pc.run({"--tray"});
#if LUMVALE_APP_HAS_GUI
    EXPECT_EQ(o.status, 1) << o.err;
    // The explanation is expected as the entire standard output, so an extra line there fails the
    // test too.
    EXPECT_EQ(o.out, std::string(TRAY_NO_FACILITY_LINES) + "\n");
    // A start that gave up must leave no lock file behind.
    EXPECT_FALSE(fs::exists(pc.home.path() / ".lumvale-tray.lock"));
#else
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(contains(o.err, NO_TOOLKIT_LINE)) << o.err;
#endif
}

namespace {

// A GUI toolkit whose window fails to build; records whether the crash box
// was asked for.
struct FailingShell : AppShell {
    // A file and not a flag, because the shell runs in the child process of EXPECT_EXIT: what it
    // changes in memory never reaches the test, but a file in the shared home does.
    fs::path box_marker;
    bool box_throws = false;
    // Run by window_main. Tests replace it to throw something else, such as a plain int or an
    // ExitRequest.
    std::function<void()> failure = [] { throw std::runtime_error("the view could not be built"); };

    bool toolkit_available() const override { return true; }
    std::string toolkit_version() const override { return "Test 1.0"; }
    void set_appearance() override {}
    int window_main(const std::vector<std::string>&) override {
        failure();
        return 0;
    }
    int tray_main(const std::vector<std::string>&) override { return 0; }
    void show_crash_box() override {
        // Written before the possible throw, so the test can tell a box that was asked for and
        // failed from one that was never asked for.
        write_json_file(box_marker, json{{"shown", true}});
        if (box_throws) throw std::runtime_error("no toolkit root");
    }
};

// run_app in a child process with this home and display environment.
void run_app_in(const Computer& pc, FailingShell& shell, const std::string& display) {
    ::setenv("HOME", pc.home.path().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // Unset for an empty string, so the child sees no DISPLAY variable at all, whatever the test
    // process inherited.
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    // Turns run_app's return value into the exit status that ExitedWithCode compares. The function
    // never returns and changes the environment, so it belongs inside EXPECT_EXIT only.
    std::exit(run_app({"Lumenvale"}, shell));
}

}  // namespace

TEST(StartupCrash, LoggedReportedAndStatusOneWithoutABoxWhenNoDisplay) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its standard
    // error; the server and the home folder stay usable here afterwards.
    EXPECT_EXIT(run_app_in(pc, shell, ""), ::testing::ExitedWithCode(1),
                "FATAL: unhandled exception during startup\nthe view could not be built");
    EXPECT_FALSE(fs::exists(shell.box_marker));
    json reports = device_reports(server);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["reason"], "crash");
    EXPECT_EQ(reports[0]["role"], "app");
    std::string text = pc.log_text("app");
    // The log names the exception's type before its message, while the pattern matched on standard
    // error above has the message alone.
    EXPECT_TRUE(contains(text, " ERROR FATAL: unhandled exception during startup\n"
                               "std::runtime_error: the view could not be built\n"))
        << text;
    EXPECT_TRUE(contains(text, " INFO  diagnostics uploaded (reason=crash)\n")) << text;
}

TEST(StartupCrash, TheBoxIsShownWithADisplayAndItsFailureIgnored) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    // The marker's name ends in 0 for false and 1 for true, so the file left by the first round
    // cannot satisfy the second.
    for (bool box_throws : {false, true}) {
        FailingShell shell;
        shell.box_marker = pc.home.path() / ("box-shown-" + std::to_string(box_throws));
        shell.box_throws = box_throws;
        // The value only has to be non-empty: FailingShell never opens a display, so nothing needs
        // to answer at :99.
        EXPECT_EXIT(run_app_in(pc, shell, ":99"), ::testing::ExitedWithCode(1), "FATAL");
        EXPECT_TRUE(fs::exists(shell.box_marker)) << "box_throws=" << box_throws;
    }
    // Both rounds report to the same server, one crash each. A box that throws must cost neither
    // the report nor the exit status of 1.
    EXPECT_EQ(device_reports(server).size(), 2u);
}

TEST(StartupCrash, AnUnlinkedComputerStillExitsOneWithoutReport) {
    DevServer server;
    Computer pc(server);  // no root configured
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    // An int is not a std::exception and has no message to show, so the output falls back to "an
    // unknown failure".
    shell.failure = [] { throw 42; };
    EXPECT_EXIT(run_app_in(pc, shell, ""), ::testing::ExitedWithCode(1),
                "FATAL: unhandled exception during startup\nan unknown failure");
    // The folder itself holds a server address and token, but no application configuration points
    // to it, so no report is expected.
    EXPECT_TRUE(device_reports(server).empty());
}

TEST(StartupCrash, AnExitRequestPassesThroughUnchanged) {
    DevServer server;
    Computer pc(server);
    pc.configure_root();
    FailingShell shell;
    shell.box_marker = pc.home.path() / "box-shown";
    // Status 3 differs from the crash path's 1, so the two cannot be confused. A display is set as
    // well, so the missing box cannot be put down to the lack of one.
    shell.failure = [] { throw ExitRequest(3); };
    EXPECT_EXIT(run_app_in(pc, shell, ":99"), ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(fs::exists(shell.box_marker));
    EXPECT_TRUE(device_reports(server).empty());
    EXPECT_FALSE(contains(pc.log_text("app"), "FATAL"));
}
