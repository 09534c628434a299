// The operator's requests in the window and the tray: the capture on
// request with its busy flag, the request file, the live heartbeat, the
// tray's named checks behind the allow-list, and a screen request from a
// real server answered with a picture of the running window.
#include "app/gui/diagnostics_wiring.h"

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/idle_activity_side.h"
#include "app/gui/root_window.h"
#include "app/gui/window_views.h"
#include "app/tray_agent.h"
#include "app/tray_requests.h"
#include "base/errors.h"
#include "diag/log.h"
#include "diagnostics/run_diag_check.h"
#include "engine/operator_slots.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Keeps records of Info and above as level name, space, message, the form the expected lists use:
// "INFO screen: capturing app window". The mutex is needed because log lines also come from
// background upload threads, while the test reads from its own.
class Capture : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (record.level >= LogLevel::Info) messages_.push_back(std::string(level_name(record.level)) + " " + record.message);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Hands over the lines and leaves the list empty, so each take() returns just what came
        // since the last one.
        return std::exchange(messages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Listens to the global log for as long as it lives. Removing the handler in the destructor keeps
// one case's lines out of the next case's list.
struct ScopedCapture {
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    ScopedCapture() { lumvale::log.add_handler(capture); }
    ~ScopedCapture() { lumvale::log.remove_handler(capture); }
    std::vector<std::string> take() { return capture->take(); }
};

// The window's diagnostics with the capture, the upload and the threads recorded.
struct WindowRig {
    TestDir home;
    std::optional<std::string> shot = std::string("iVBORw0KGgo=");
    std::function<bool()> send_result = [] { return true; };
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::function<void()>> threads;
    std::vector<std::string> pressure_tags;
    std::unique_ptr<WindowDiagnostics> diag;

    // The hooks hold a pointer to this rig and read shot and send_result at call time, so a test
    // can change both after construction. For the same reason the rig must stay where it was
    // built: a moved rig would leave the hooks pointing at the old one.
    WindowRig() {
        DiagnosticsHooks h;
        h.paths = home_paths_in(home.path());
        h.capture = [this] { return shot; };
        h.send = [this](const std::string& reason, const std::string& s) {
            sent.emplace_back(reason, s);
            return send_result();
        };
        // Work is queued instead of started, and true tells WindowDiagnostics that a thread
        // exists. That leaves the test a moment between capture and upload in which the busy flag
        // can be checked.
        h.start_thread = [this](std::function<void()> w) {
            threads.push_back(std::move(w));
            return true;
        };
        h.log_handle_pressure = [this](const std::string& tag) { pressure_tags.push_back(tag); };
        diag = std::make_unique<WindowDiagnostics>(std::move(h));
    }
    void run_threads() {
        // The list is emptied before the work runs, so a second call does not repeat it and
        // threads.size() afterwards counts new work only.
        auto t = std::exchange(threads, {});
        for (auto& w : t) w();
    }
};

}  // namespace

// Runs one capture per row and checks the upload's arguments, the busy flag on both sides of it
// and the exact log lines. The 12 in the first row's log is the length of its base64 text; QUJD
// gives 4.
TEST(WindowDiagnostics, CaptureOnRequest) {
    const struct {
        const char* name;
        std::optional<std::string> shot;
        int send;  // 1 taken, 0 refused, -1 throws
        std::string screenshot_sent;
        std::vector<std::string> log;
    } cases[] = {
        {"picture uploaded", std::string("iVBORw0KGgo="), 1, "iVBORw0KGgo=",
         {"INFO screen: capturing app window", "INFO screen: captured 12 b64 chars",
          "INFO screen: uploaded (screenshot=yes)"}},
        {"no picture, report still sent", std::nullopt, 1, "",
         {"INFO screen: capturing app window",
          "INFO screen: captured nothing (no window to read, or Screen Recording permission missing on macOS)",
          "INFO screen: uploaded (screenshot=no)"}},
        {"server refused", std::string("QUJD"), 0, "QUJD",
         {"INFO screen: capturing app window", "INFO screen: captured 4 b64 chars",
          "WARNING screen: upload failed: 'the server did not take the report'"}},
        {"upload threw", std::string("QUJD"), -1, "QUJD",
         {"INFO screen: capturing app window", "INFO screen: captured 4 b64 chars",
          "WARNING screen: upload failed: 'connection reset'"}},
    };
    for (const auto& c : cases) {
        ScopedCapture log;
        WindowRig rig;
        rig.shot = c.shot;
        // A negative send becomes an exception, which must end in the log as its quoted text and
        // not escape run_threads().
        rig.send_result = [&c] {
            if (c.send < 0) throw RequestError("connection reset");
            return c.send == 1;
        };
        rig.diag->do_screencap();
        EXPECT_TRUE(rig.diag->busy()) << c.name;
        EXPECT_TRUE(rig.sent.empty()) << c.name << ": the upload waits for its thread";
        rig.run_threads();
        EXPECT_FALSE(rig.diag->busy()) << c.name;
        EXPECT_EQ(rig.sent, (std::vector<std::pair<std::string, std::string>>{{"screen", c.screenshot_sent}})) << c.name;
        EXPECT_EQ(log.take(), c.log) << c.name;
    }
}

// The rig runs no thread until told to, so the first request stays unfinished while the second
// arrives.
TEST(WindowDiagnostics, ASecondRequestWhileBusyIsDropped) {
    ScopedCapture log;
    WindowRig rig;
    rig.diag->do_screencap();
    log.take();
    rig.diag->do_screencap();
    EXPECT_EQ(log.take(), std::vector<std::string>{"INFO screen: capture skipped (already busy)"});
    EXPECT_EQ(rig.threads.size(), 1u);
    rig.run_threads();
    EXPECT_EQ(rig.sent.size(), 1u);
    rig.diag->do_screencap();  // finished: the next one runs
    // run_threads() emptied the list, so the 1 here is the new request's work, not the first
    // one's.
    EXPECT_EQ(rig.threads.size(), 1u);
}

TEST(WindowDiagnostics, TheRequestFileStartsACapture) {
    const struct {
        const char* name;
        bool file;
        std::size_t uploads;
    } cases[] = {{"file present", true, 1}, {"no file", false, 0}};
    for (const auto& c : cases) {
        ScopedCapture log;
        WindowRig rig;
        const fs::path req = home_paths_in(rig.home.path()).screencap_req;
        if (c.file) std::ofstream(req) << "1";
        rig.diag->watch_screencap();
        rig.run_threads();
        EXPECT_FALSE(fs::exists(req)) << c.name;
        EXPECT_EQ(rig.sent.size(), c.uploads) << c.name;
        const auto lines = log.take();
        // Compares two truth values: the signal line must come first when there was a file and be
        // absent from that place when there was none.
        EXPECT_EQ(!lines.empty() && lines[0] == "INFO screen: signal file seen \u2014 capturing", c.file) << c.name;
        rig.diag->watch_screencap();  // the file is gone: nothing more
        EXPECT_TRUE(rig.threads.empty()) << c.name;
    }
}

// A heartbeat the server took must spare it the next ping. Each row sends the heartbeat first,
// then runs one connection check and reads the ping count and the footer's label: a taken report
// gives 0 pings and "Server", a refused one 1 ping and "Server unreachable".
TEST(WindowDiagnostics, LiveHeartbeatCountsAsServerContact) {
    gui_test_app();
    const struct {
        const char* name;
        bool taken;
        int pings_after;  // the connection check pings only a server not heard from
        const char* server_label;
    } cases[] = {{"report taken", true, 0, "Server"}, {"report refused", false, 1, "Server unreachable"}};
    for (const auto& c : cases) {
        WindowRig rig;
        rig.send_result = [&c] { return c.taken; };
        auto pings = std::make_shared<std::atomic<int>>(0);
        MainOptions o;
        o.make_side = [](SyncActivityHost&, const Store&, QWidget* parent) {
            return std::make_unique<gui_test::IdleActivitySide>(parent);
        };
        o.conf = json{{"root", rig.home.path().string()}};
        o.conf_path = rig.home.path() / "app.json";
        // The ping is counted and then fails, so it cannot itself make the server look reachable.
        o.ping = [pings](double) -> json {
            ++*pings;
            throw RequestError("stub: no server here");
        };
        o.manifest = []() -> json { throw RequestError("stub: no server here"); };
        o.probe = [](double) { return false; };
        o.start_timers = false;
        Main view(nullptr, std::nullopt, std::move(o));

        rig.diag->live_diag(view);
        EXPECT_EQ(rig.pressure_tags, std::vector<std::string>{"(app heartbeat)"}) << c.name;
        rig.run_threads();
        EXPECT_EQ(rig.sent, (std::vector<std::pair<std::string, std::string>>{{"live", ""}})) << c.name;
        // A taken report posts note_server_ok() to the UI thread. It has to be delivered before
        // check_connection(), or the check would not know of the contact and would ping.
        QCoreApplication::sendPostedEvents();
        view.check_connection();
        ASSERT_TRUE(process_until([&] { return !view.q().empty(); })) << c.name;
        view.drain_queue();
        EXPECT_EQ(pings->load(), c.pings_after) << c.name;
        EXPECT_EQ(view.findChild<QLabel*>("server_label")->text().toStdString(), c.server_label) << c.name;
    }
}

// Hostile requests through the tray's routing and the installed runner:
// only allow-listed checks run, each once, and nothing else happens.
TEST(TrayNamedChecks, HostileRequests) {
    // These eight names are the ones expected to produce reports. The row that repeats three of
    // them still expects eight runs, so repeats are dropped and first positions kept.
    const std::string eight = "selfcheck,scan,state,config,disk,errors,largest,pending";
    // Read runs and reports together: the gate passes a name on once, listed or not, and
    // run_diag_check then refuses an unlisted one without a report. So "net" stands in runs and
    // not in reports, while "screen" goes to the window and stands in neither.
    const struct {
        const char* name;
        std::string request;
        std::vector<std::string> runs;     // names the runner let through
        std::vector<std::string> reports;  // reports sent
        bool screen;                       // the window was asked for a picture
    } cases[] = {
        {"one check", "disk", {"disk"}, {"req:disk"}, false},
        {"blanks around", "  disk\t", {"disk"}, {"req:disk"}, false},
        {"listed three times", "disk,disk, disk ", {"disk"}, {"req:disk"}, false},
        {"all eight and repeats", eight + ",pending,scan,disk",
         {"selfcheck", "scan", "state", "config", "disk", "errors", "largest", "pending"},
         {"req:selfcheck", "req:scan", "req:state", "req:config", "req:disk", "req:errors", "req:largest",
          "req:pending"},
         false},
        {"unknown name", "net", {"net"}, {}, false},
        {"upper case", "DISK,Disk,SCAN", {"DISK", "Disk", "SCAN"}, {}, false},
        {"shell metacharacters", "disk;reboot,$(rm -rf ~),`id`,disk|sh,disk&&ls",
         {"disk;reboot", "$(rm -rf ~)", "`id`", "disk|sh", "disk&&ls"}, {}, false},
        {"path separators", "../../etc/passwd,/etc/shadow,..\\..\\win.ini,scan/..",
         {"../../etc/passwd", "/etc/shadow", "..\\..\\win.ini", "scan/.."}, {}, false},
        {"ten thousand commas", std::string(10000, ','), {}, {}, false},
        {"a check behind ten thousand commas", std::string(10000, ',') + "disk", {}, {}, false},
        {"a check before ten thousand commas", "disk" + std::string(10000, ','), {"disk"}, {"req:disk"}, false},
        {"overlong name cut by the slot", std::string(10000, 'a'), {std::string(200, 'a')}, {}, false},
        {"screen mixed into a list", "scan,screen,bogus", {"scan", "bogus"}, {"req:scan"}, true},
        {"screen twice", "screen,screen", {}, {}, true},
        {"Screen is no request", "Screen", {"Screen"}, {}, false},
        {"update inside a list is a name", "update,disk", {"update", "disk"}, {"req:disk"}, false},
        {"blank", "   ", {}, {}, false},
        {"empty pieces", " ,, ,", {}, {}, false},
        {"line ends inside", "disk\n,scan\r", {"disk", "scan"}, {"req:disk", "req:scan"}, false},
    };
    for (const auto& c : cases) {
        TestDir home;
        const HomePaths paths = home_paths_in(home.path());
        const fs::path root = home.path() / "Root";
        Store(root.string()).save_conf({{"server", "http://127.0.0.1:9"}, {"token", "SECRET"}});
        save_app_conf({{"root", root.string()}}, paths.app_conf);
        // The runner below refers to this case's clock, lists and paths. The next case installs a
        // new runner before using it, and the last one is cleared after the loop.
        FakeClock clock;
        std::vector<std::string> runs, reports, other_reports;
        install_diag_check_runner(
            [&](const std::string& name) {
                runs.push_back(trimmed_check_name(name));
                DiagCheckRun run{.env = {.app_conf = paths.app_conf, .clock = &clock},
                                 .send = [&](const std::string& reason) {
                                     reports.push_back(reason);
                                     return true;
                                 }};
                return run_diag_check(name, run);
            },
            &clock);

        TrayUpdateHooks update;
        TrayAgentOptions o;
        o.paths = paths;
        o.clock = &clock;
        o.update = &update;
        o.process.os = HostOs::posix;
        o.process.self_pid = 4242;
        o.process.exe = home.path() / "no-such-exe";
        o.exit_process = [](int) { ADD_FAILURE() << "the agent must not end"; };
        o.services.sync_pass = [](const Store&) {};
        // The agent's general sender gets its own list. It must stay empty: a named check reports
        // through the runner's send, as "req:disk" for disk.
        o.services.send_diagnostics = [&](const std::string& reason) {
            other_reports.push_back(reason);
            return true;
        };
        o.services.ping = [](const Store&, double) -> json { throw RequestError("no server"); };
        o.services.internet_up = [](double) { return false; };
        o.services.start_thread = [](std::function<void()> w) {
            w();  // inline: the checks finish before the next one starts
            return true;
        };
        o.services.log_handle_pressure = [](const std::string&) {};
        // run_diag_check left empty: the agent takes the installed runner.
        TrayAgent agent(load_app_conf(paths.app_conf), o);

        // slot_text() limits the length: ten thousand letters arrive as 200. That is why a disk
        // behind ten thousand commas does not run while one in front of them does.
        REQUESTED_DIAG.set(slot_text(c.request));
        agent.relay_request();

        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_TRUE(other_reports.empty()) << c.name;
        EXPECT_EQ(fs::exists(paths.screencap_req), c.screen) << c.name;
        EXPECT_FALSE(fs::exists(paths.update_req)) << c.name;
        EXPECT_FALSE(REQUESTED_DIAG.get()) << c.name << ": the slot is emptied";
        // Nothing appeared beside the configuration, the folder and the signal.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home.path())) names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = {".lumvale-app.json", "Root"};
        // Position 1 keeps the expected list sorted: .lumvale-app.json, .lumvale-screencap.req,
        // Root.
        if (c.screen) want.insert(want.begin() + 1, ".lumvale-screencap.req");
        std::vector<std::string> got;
        for (const auto& n : names)
            if (n.rfind(".lumvale-app.json.lock", 0) != 0) got.push_back(n);
        EXPECT_EQ(got, want) << c.name;
    }
    // The last case's runner refers to variables that no longer exist, so it must not stay
    // installed for a later test.
    tray_diag_check_runner() = nullptr;
}

namespace {

// Finds the device by its machine_id and returns its id as text, ready for the admin command line.
// A missing device throws, which ends the test with a clear message instead of an empty id.
std::string user_device_id(const DevServer& server) {
    for (const auto& d : json::parse(server.admin({"list-devices"}))) {
        if (d["machine_id"] == DevServer::USER_MACHINE) return std::to_string(d["id"].get<long long>());
    }
    throw std::runtime_error("the user's device is not listed");
}

// The device's reports of one reason, newest first, with their bodies.
std::vector<json> reports_of(const DevServer& server, const std::string& device, const std::string& reason) {
    std::vector<json> out;
    // The reason is filtered here, after the server's answer, so the limit of 500 counts reports
    // whatever their reason. The body read later for the picture comes with --full.
    for (const auto& r : json::parse(server.admin({"show-reports", "--device", device, "--full", "--limit", "500"}))) {
        if (r["reason"] == reason) out.push_back(r);
    }
    return out;
}

// take() empties the log on each poll, so the lines are gathered in seen, where later checks can
// still find them. The match is on a whole line, not a part of it.
bool log_seen(ScopedCapture& log, std::vector<std::string>& seen, const std::string& line) {
    for (auto& m : log.take()) seen.push_back(std::move(m));
    return std::find(seen.begin(), seen.end(), line) != seen.end();
}

}  // namespace

// The operator asks for "screen" on the server; the running window's own
// ping sees it and the picture arrives in the device's report. Then the
// tray's request file does the same.
TEST(ScreenRequest, TheOperatorGetsAPictureOfTheRunningWindow) {
    gui_test_app();
    DevServer server;
    const std::string device = user_device_id(server);
    TestDir home;
    const fs::path root = home.path() / "Lumenvale";
    Store(root.string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
    save_app_conf({{"root", root.string()}, {"interval", 0}}, home.path() / ".lumvale-app.json");
    // Queued before the window exists, so its first ping can already find the request.
    server.admin({"request-diag", "--device", device, "--request", "screen"});

    ScopedCapture log;
    RootWindow window;
    window.resize(1300, 800);
    // The capture reads the registered root window, so this one is registered and the former kept,
    // to be put back at the end before the local window goes.
    RootWindow* before = root_window();
    set_root_window(&window);
    MainViewSetup setup;
    setup.wizard.home = home.path();
    MainIntervals t;
    // Only the storage refresh (at once), the request-file watch and one
    // heartbeat run in the test's time; no other ping takes the request.
    t.conn_first = t.conn_every = 600'000;
    // Polled often, since the second half of the test waits for this file; the 600'000 of the
    // others lies far beyond the 20000 that each wait allows.
    t.screencap_poll_first = t.screencap_poll_every = 100;
    t.live_diag_first = 100;
    t.live_diag_every = 600'000;
    t.update_poll_first = t.banner_first = 600'000;
    setup.intervals = t;
    show_main_view(window, json{{"username", "user"}}, setup);
    window.show();

    std::vector<std::string> seen;
    ASSERT_TRUE(process_until([&] { return log_seen(log, seen, "INFO screen: uploaded (screenshot=yes)"); }, 20000))
        << ::testing::PrintToString(seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "INFO screen: request seen on app ping \u2014 queuing capture"),
              seen.end());
    auto shots = reports_of(server, device, "screen");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]["screenshot"], true);
    QImage image;
    ASSERT_TRUE(image.loadFromData(
        QByteArray::fromBase64(QByteArray::fromStdString(shots[0]["body"]["screenshot"].get<std::string>())), "PNG"));
    EXPECT_EQ(image.width(), 1100);
    // The width is fixed at 1100 and the height follows the window's proportions in whole numbers:
    // 1300 by 800 gives 800 * 1100 / 1300 = 676.
    EXPECT_EQ(image.height(), window.height() * 1100 / window.width());
    image.save("/tmp/lumvale-screen-report.png");
    // A real drawing, not an empty frame: many colours.
    std::set<QRgb> colours;
    // Every seventh pixel each way is sampled: 1100 by 676 gives 158 * 97 = 15326 samples, and the
    // set keeps one of each colour.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);

    // The heartbeat reached the server too.
    ASSERT_TRUE(process_until([&] { return !reports_of(server, device, "live").empty(); }, 20000));

    // The tray's way: the request file, taken away and answered.
    const fs::path req = home_paths_in(home.path()).screencap_req;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // events run that let the watcher find it.
    std::ofstream(req) << "1";
    // The first upload's line is still in seen and would end the next wait at once.
    seen.clear();
    ASSERT_TRUE(process_until([&] { return log_seen(log, seen, "INFO screen: uploaded (screenshot=yes)"); }, 20000))
        << ::testing::PrintToString(seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "INFO screen: signal file seen \u2014 capturing"), seen.end());
    EXPECT_FALSE(fs::exists(req));
    // The first picture's report is still stored, so the second makes two.
    EXPECT_EQ(reports_of(server, device, "screen").size(), 2u);

    window.close();
    set_root_window(before);
}
