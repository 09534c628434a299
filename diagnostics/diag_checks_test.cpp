// The named checks on real folders; the allow-list and the refusal of every
// other name, with the report sender recorded.
#include "diagnostics/diag_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/conf/app_conf.h"
#include "diag/log.h"
#include "diagnostics/diag_check_gate.h"
#include "diagnostics/run_diag_check.h"
#include "engine/journal.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Keeps every record handed to it. The lock is there because a logger may call its handlers from
// several threads.
struct Captured : LogHandler {
    std::mutex mutex;
    std::vector<LogRecord> records;
    void emit(const LogRecord& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
    }
};

// A home folder whose configuration names a sync root, and the log captured.
struct Home {
    // Declared first because root and conf are built from it, and members are initialised in the
    // order of declaration.
    TestDir dir;
    fs::path root = dir.path() / "Lumenvale";
    fs::path conf = dir.path() / ".lumvale-app.json";
    FakeClock clock;
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    std::vector<std::string> sent;

    // Without a root the folder still exists and only the setting is missing, so the tests that
    // use this see the unset configuration and not an absent folder.
    explicit Home(bool with_root = true) {
        fs::create_directories(root);
        save_app_conf(with_root ? json{{"root", root.string()}, {"interval", 300}} : json::object(), conf);
        lumvale::log.add_handler(captured);
    }
    // Takes the handler off the shared log again; otherwise it would go on collecting the records
    // of later tests.
    ~Home() { lumvale::log.remove_handler(captured); }

    DiagCheckEnv env() {
        // The environment points at this object's clock, so it must not outlive the Home. The
        // self-check function answers with nothing, which keeps the process-wide report of other
        // tests out of the results.
        return DiagCheckEnv{.app_conf = conf, .clock = &clock, .selfcheck = [] { return std::nullopt; }};
    }
    DiagCheckRun run() {
        // Stands in for the upload: it notes the reason and reports success. It holds a pointer to
        // this Home, so the run must not outlive it either.
        return DiagCheckRun{.env = env(), .send = [this](const std::string& reason) {
                                sent.push_back(reason);
                                return true;
                            }};
    }
    void file(const std::string& rel, const std::string& content) {
        fs::create_directories((root / rel).parent_path());
        // Binary mode keeps the bytes as given, so sizes and digests are the same on every
        // platform.
        std::ofstream(root / rel, std::ios::binary) << content;
    }
    // Level name and message of the records from Info up; lower levels are left out so that a
    // debug line doesn't upset a test that counts messages.
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(captured->mutex);
        std::vector<std::string> out;
        for (const auto& r : captured->records) {
            if (r.level >= LogLevel::Info) out.push_back(std::string(level_name(r.level)) + " " + r.message);
        }
        return out;
    }
    // A copy taken under the lock, with all levels, so the caller can walk it while logging goes
    // on.
    std::vector<LogRecord> records() {
        std::lock_guard<std::mutex> lock(captured->mutex);
        return captured->records;
    }
};

int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1; }

}  // namespace

TEST(DiagChecks, AllowListInItsOrder) {
    EXPECT_EQ(allowed_checks_text(), "selfcheck,scan,state,config,disk,errors,largest,pending");
    // Compares addresses, not names: the lookup must give back the table's own entry. A duplicate
    // name would fail here, since the first of the two would be found for both.
    for (const auto& c : DIAG_CHECKS) EXPECT_EQ(find_diag_check(c.name), &c) << c.name;
}

TEST(DiagChecks, ScanListsTwentyFiveThenTruncates) {
    const struct {
        const char* name;
        int files;
        // The header, one line for each file shown and, past the limit, the truncation mark: 25
        // files give 26 lines, 26 files give 1 + 25 + 1 = 27.
        int lines;
        bool truncated;
    } cases[] = {{"empty", 0, 1, false}, {"exactly 25", 25, 26, false}, {"26", 26, 27, true}};
    for (const auto& c : cases) {
        Home home;
        // Spread over three folders, so the limit is seen to count files across the tree and not
        // per folder.
        for (int i = 0; i < c.files; ++i) home.file(fmt::format("d{}/f{:02d}.txt", i % 3, i), fmt::format("content {}", i));
        const std::string text = _diag_check_scan(home.env());
        EXPECT_EQ(count_lines(text), c.lines) << c.name << "\n" << text;
        EXPECT_EQ(text.find("\u2026 (truncated)") != std::string::npos, c.truncated) << c.name;
    }
    Home home;
    home.file("Docs/a.txt", "hello");
    // A state folder with a token in it, as a real sync root has, to show that the scan leaves it
    // out.
    fs::create_directories(home.root / ".lumvale");
    std::ofstream(home.root / ".lumvale" / "config.json") << R"({"token":"SECRET"})";
    const std::string text = _diag_check_scan(home.env());
    // The search stops before the modification time, which differs from run to run; the digest and
    // the 5 bytes are fixed by the content.
    EXPECT_NE(text.find("\n  'Docs/a.txt' | " + sha256_hex("hello").substr(0, 12) + " | 5 | "), std::string::npos)
        << text;
    EXPECT_EQ(text.find(".lumvale"), std::string::npos) << text;  // the state folder is never listed
}

TEST(DiagChecks, ScanDoesNotReadThroughLinks) {
    Home home;
    TestDir outside;
    // The content is known, so its digest would be recognised in the result if the link had been
    // followed.
    outside.write("secret.txt", "outside the sync root");
    fs::create_symlink(outside.path() / "secret.txt", home.root / "link.txt");
    const std::string text = _diag_check_scan(home.env());
    EXPECT_NE(text.find("'link.txt' | ERR:"), std::string::npos) << text;
    // The error mark alone doesn't prove that nothing leaked, so the target's digest must be
    // absent as well.
    EXPECT_EQ(text.find(sha256_hex("outside the sync root").substr(0, 12)), std::string::npos) << text;
}

TEST(DiagChecks, LargestAndPendingAgainstTheStoredState) {
    Home home;
    // File number i holds i + 1 bytes, so all sizes differ and f29, with 30 bytes, is the largest.
    for (int i = 0; i < 30; ++i) home.file(fmt::format("f{:02d}", i), std::string(static_cast<std::size_t>(i + 1), 'x'));
    SyncState state;
    // The recorded size i + 1 equals the size on disk for f00 to f06, so these seven are in step
    // although the digest is not that of their content: the check compares sizes only.
    for (int i = 0; i < 7; ++i) state.files[fmt::format("f{:02d}", i)] = FileRecord{sha256_digest_of("x"), i + 1, 0};  // synced
    // On disk f07 has 8 bytes, so a record of 999 makes it pending. With the 22 files that have no
    // record, that gives 23.
    state.files["f07"] = FileRecord{sha256_digest_of("x"), 999, 0};                                                     // size changed
    Store(home.root.string()).save_state(state);

    const std::string largest = _diag_check_largest(home.env());
    // The header and the default limit of 15 files.
    EXPECT_EQ(count_lines(largest), 16);
    EXPECT_EQ(largest.substr(0, largest.find('\n')), "largest 15 files (of 30 total) in the sync folder:");
    EXPECT_NE(largest.find("\n        0.0 MB  'f29'\n"), std::string::npos) << largest;

    const std::string pending = _diag_check_pending(home.env());
    EXPECT_EQ(pending.substr(0, pending.find('\n')),
              "files that look unsynced (new or size-changed vs the sync record): 23 of 30 local files");
    // The header, 20 of the 23 files and the line that counts the other three.
    EXPECT_EQ(count_lines(pending), 22);
    EXPECT_EQ(pending.substr(pending.rfind('\n') + 1), "  \u2026 (3 more)");
    EXPECT_EQ(pending.find("'f00'"), std::string::npos) << pending;
}

TEST(DiagChecks, StateConfigDiskErrors) {
    Home home;
    SyncState state;
    state.files["a"] = FileRecord{sha256_digest_of("x"), 1, 0};
    state.last_rev = 9;
    state.last_ok = true;
    state.fail_count = 0;
    Store store(home.root.string());
    store.save_state(state);
    // The folder's own configuration holds a token too, apart from the application configuration
    // that the "config" check prints.
    store.save_conf({{"server", "http://127.0.0.1:9"}, {"token", "SECRET-TOKEN"}});
    EXPECT_EQ(_diag_check_state(home.env()),
              "state: tracked_files=1 last_rev=9 last_ok=True last_err='' fail_count=0");

    save_app_conf({{"root", home.root.string()}, {"token", "SECRET-TOKEN"}, {"diag_pubkey", {{"n", "SECRET"}}}},
                  home.conf);
    const std::string config = _diag_check_config(home.env());
    EXPECT_EQ(config.find("SECRET"), std::string::npos) << config;
    EXPECT_NE(config.find("\"root\": \"" + home.root.string() + "\""), std::string::npos) << config;

    const std::string disk = _diag_check_disk(home.env());
    // Free and total space depend on the machine, so only the start of the text is compared; rfind
    // from position 0 matches nowhere else.
    EXPECT_EQ(disk.rfind("disk for '" + home.root.string() + "': free=", 0), 0u) << disk;

    EXPECT_EQ(_diag_check_errors(home.env()), "no recent activity events recorded.");
    // Stamped by the same fake clock that the check reads, so the test decides the event's age.
    append_event(store, "error", "Sync problem: the server said no", nullptr, home.clock);
    home.clock.advance(10);
    const std::string errors = _diag_check_errors(home.env());
    EXPECT_EQ(errors.substr(0, errors.find('\n')), "recent activity (last 1 of 1 events):");
    EXPECT_NE(errors.find("[error] Sync problem: the server said no"), std::string::npos) << errors;
    // Together with the 10 seconds before, the event is now 86410 seconds old, just past the 86400
    // of the window.
    home.clock.advance(86400);  // older than a day: gone from the check
    EXPECT_EQ(_diag_check_errors(home.env()), "no recent activity events recorded.");
}

TEST(DiagChecks, WithoutASyncRoot) {
    Home home(false);
    const struct {
        const char* name;
        std::string want;
    } cases[] = {
        {"scan", "check 'scan' raised: 'no sync folder is set up'"},
        {"state", "check 'state' raised: 'no sync folder is set up'"},
        {"errors", "check 'errors' raised: 'no sync folder is set up'"},
        {"largest", "check 'largest' raised: 'no sync folder is set up'"},
        {"pending", "check 'pending' raised: 'no sync folder is set up'"},
        {"selfcheck", "no self-check recorded yet \u2014 the last sync had few/no uploads."},
    };
    // Goes through diag_check_result, which turns the exception into text; calling the check
    // directly would throw. The self-check needs no root and answers as usual.
    for (const auto& c : cases) EXPECT_EQ(diag_check_result(*find_diag_check(c.name), home.env()), c.want) << c.name;
    // The disk check gives its own error text instead of throwing. What follows the prefix is the
    // system's wording, so it is not compared.
    EXPECT_EQ(_diag_check_disk(home.env()).rfind("disk check error: ", 0), 0u);
}

TEST(RunDiagCheck, OnlyAllowListedNamesRunAndReport) {
    const std::string allowed = "selfcheck,scan,state,config,disk,errors,largest,pending";
    const struct {
        const char* name;
        // A std::string and not a C string, because the case with a NUL inside would otherwise end
        // at "disk" and be accepted. Its length of 6 counts the NUL and the x.
        std::string request;
        const char* reason;  // null: refused, nothing sent
    } cases[] = {
        {"plain", "disk", "req:disk"},
        {"blanks around", "  disk\t", "req:disk"},
        {"upper case", "DISK", nullptr},
        {"unknown", "net", nullptr},
        {"empty", "", nullptr},
        {"blank", "   ", nullptr},
        {"shell metacharacters", "disk; rm -rf ~", nullptr},
        {"command substitution", "$(reboot)", nullptr},
        {"backquotes", "`id`", nullptr},
        {"pipe", "disk|sh", nullptr},
        {"path", "../../etc/passwd", nullptr},
        {"absolute path", "/etc/shadow", nullptr},
        {"windows path", "..\\..\\Windows\\win.ini", nullptr},
        {"a list is not a name", "disk,scan", nullptr},
        {"screen is not a check", "screen", nullptr},
        {"update is not a check", "update", nullptr},
        {"line feed inside", "disk\nscan", nullptr},
        {"NUL inside", std::string("disk\0x", 6), nullptr},
        {"overlong", std::string(5000, 'a'), nullptr},
        {"allowed name with a tail", "diskx", nullptr},
        {"prefix of an allowed name", "dis", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh Home for each case, so that the reasons and messages counted below come from
        // this request alone.
        Home home;
        const bool ok = run_diag_check(c.request, home.run());
        if (c.reason) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(home.sent, std::vector<std::string>{c.reason}) << c.name;
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(home.sent.empty()) << c.name;
        const auto messages = home.messages();
        // A refusal leaves exactly one message, so a flood of bad names costs one log line each.
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].rfind("ERROR remote diag: unknown/blocked check ", 0), 0u) << c.name;
        EXPECT_NE(messages[0].find(" (allowed: " + allowed + ")"), std::string::npos) << c.name;
        // The refused name is quoted in the message, so a line feed in it must not come through
        // raw; it could otherwise start what looks like another log entry.
        EXPECT_EQ(messages[0].find('\n'), std::string::npos) << c.name;  // one line, whatever was sent
    }
}

TEST(RunDiagCheck, ResultLoggedBeforeTheReport) {
    Home home;
    home.file("a.txt", "aaa");
    std::vector<std::string> seen_at_send;
    DiagCheckRun run = home.run();
    // The sender looks at the log at the moment it is called. The report carries the log, so a
    // result written after the send would miss it.
    run.send = [&](const std::string& reason) {
        // The message and its trace are joined with a bar, to check in one string that the heading
        // is in the first and the result text in the second.
        for (const auto& r : home.records()) seen_at_send.push_back(r.message + "|" + r.trace);
        home.sent.push_back(reason);
        return false;
    };
    EXPECT_FALSE(run_diag_check("largest", run));  // the sender's answer is the result
    EXPECT_EQ(home.sent, std::vector<std::string>{"req:largest"});
    ASSERT_EQ(seen_at_send.size(), 1u);
    EXPECT_EQ(seen_at_send[0],
              "REQDIAG[largest] result:|largest 1 files (of 1 total) in the sync folder:\n        0.0 MB  'a.txt'");
    // The result is logged as an error although nothing failed.
    EXPECT_EQ(home.records()[0].level, LogLevel::Error);
}

TEST(RunDiagCheck, AFailingCheckIsStillReported) {
    Home home(false);
    // True because the sender succeeded; the check's own failure doesn't count against the run,
    // and its text is what the operator gets.
    EXPECT_TRUE(run_diag_check("pending", home.run()));
    EXPECT_EQ(home.sent, std::vector<std::string>{"req:pending"});
    const auto records = home.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trace, "check 'pending' raised: 'no sync folder is set up'");
}

TEST(DiagCheckGate, OneRunPerNamePerRequest) {
    FakeClock clock;
    auto gate = std::make_shared<DiagCheckGate>(&clock);
    std::vector<std::string> ran;
    auto runner = gated_diag_check_runner(gate, [&](const std::string& name) {
        ran.push_back(name);
        return true;
    });
    // Blanks are trimmed before the gate compares names, so " disk " counts as a repeat. Of the
    // six calls only the first "disk" and the first "scan" run.
    for (const char* name : {"disk", "disk", " disk ", "scan", "disk", "scan"}) runner(name);
    EXPECT_EQ(ran, (std::vector<std::string>{"disk", "scan"}));
    // Advancing by exactly the window is enough: the limit itself already lets the name in again.
    clock.advance(DIAG_CHECK_REPEAT_WINDOW);  // the next request
    runner("disk");
    EXPECT_EQ(ran, (std::vector<std::string>{"disk", "scan", "disk"}));

    // A run still under way holds the name back whatever the clock says.
    ASSERT_TRUE(gate->admit("state"));
    clock.advance(3600);
    // An hour has passed, yet the name is held until finish is called, so a slow check can't be
    // started twice side by side.
    EXPECT_FALSE(gate->admit("state"));
    gate->finish("state");
    // No time passes between finish and this call, so the window is counted from when the run was
    // admitted, not from when it ended.
    EXPECT_TRUE(gate->admit("state"));
}
