/*
 * Exercises the journal on real files in temporary directories, with a fake clock in place of
 * waiting. The single-process tests append events or write lines by hand, then look at
 * load_events, which filters by age and count, or at the raw lines, which show what is really on
 * disk. The process tests fork a child that appends while the parent pushes, and check that no
 * event is lost, torn or doubled. A hook that runs before the atomic rename lets one of them hold
 * the rewrite at the moment the file is about to be replaced; the hook is global, so it has to be
 * cleared again.
 */
#include "engine/journal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/json_file.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Start of every fake clock here. Time moves only when a test moves it, so ages and time stamps
// can be compared exactly.
const double NOW = 1'700'000'000.0;

// An event without a message becomes "?", so the result keeps one entry per event and a comparison
// shows the gap.
std::vector<std::string> messages(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("message", std::string("?")));
    return out;
}

// Reads the file directly, past the age, count and syntax filters of load_events. A missing file
// gives no lines, and a last line without a line feed still counts.
std::vector<std::string> journal_lines(const Store& store) {
    std::ifstream in(events_path(store));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces the whole journal. The directory has to exist first: an ofstream does not create it and
// would fail silently.
void write_journal(const Store& store, const std::string& text) {
    fs::create_directories(store.dir());
    std::ofstream(events_path(store), std::ios::binary) << text;
}

// Lists leftovers of unfinished rewrites. The directory must exist, since directory_iterator
// throws otherwise.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind(".events-", 0) == 0) names.push_back(name);
    }
    return names;
}

// Runs `body` in a child process that cannot hang the test: it is killed
// after 20 seconds. The child first closes every inherited descriptor but
// the standard ones, so it holds none of the parent's locks.
pid_t start_child(const std::function<void()>& body) {
    // The child works on a copy of the parent's memory: what `body` changes in captured variables
    // never reaches the parent, so results have to travel through the journal file. After `body`
    // the child leaves by _exit, which skips the test runner's exit handlers and does not flush
    // output buffers copied from the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        // A flock belongs to the open file description, which fork shares. A copy left open here
        // would keep the parent's lock alive after the parent closed its own descriptor, and the
        // child could then wait for a lock that it holds open itself. Closing the copy does not
        // release the parent's lock.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        // The hook is copied by fork too; left set, a rewrite in the child would run the parent's
        // test code again.
        set_atomic_write_before_rename_hook(nullptr);
        body();
        ::_exit(0);
    }
    return pid;
}

// Blocks until the child ends. A child killed by its alarm did not exit normally, so a hang shows
// up as a failure with the signal in the status. The ASSERT leaves only this helper, not the
// calling test.
void expect_child_ok(pid_t pid) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// Whether /proc/locks lists process `pid` as waiting for a lock.
bool waits_for_lock(pid_t pid) {
    // Linux marks a blocked request in this file with "->" and lists the process id as a separate
    // column. The spaces around the id keep 123 from matching 1234.
    std::ifstream in("/proc/locks");
    const std::string needle = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(Journal, AppendedEventsLoadBack) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    const json files = json::array({{{"action", "upload"}, {"path", "Docs/\xC3\xA9t\xC3\xA9.txt"}, {"label", "uploaded"}}});
    append_event(store, "info", "Synced: 1 uploaded", files, clock);
    // A half second is exact in a double even at this size, so the fractional `ts` can be compared
    // with == after its trip through text.
    clock.advance(1.5);
    append_event(store, "error", "Caf\xC3\xA9 closed", json::array(), clock);

    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (json{{"ts", NOW}, {"level", "info"}, {"message", "Synced: 1 uploaded"},
                               {"sent", false}, {"files", files}}));
    // An empty detail list is left out.
    EXPECT_EQ(events[1], (json{{"ts", NOW + 1.5}, {"level", "error"}, {"message", "Caf\xC3\xA9 closed"},
                               {"sent", false}}));
    // One line per event, ASCII only, keys in their natural order.
    auto lines = journal_lines(store);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"ts":1700000001.5,"level":"error","message":"Caf\u00e9 closed","sent":false})");
}

TEST(Journal, DetailIsCutTo400Items) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    json files = json::array();
    for (int i = 0; i < 450; ++i) files.push_back({{"action", "upload"}, {"path", std::to_string(i)}, {"label", "uploaded"}});
    append_event(store, "info", "many", files, clock);
    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0]["files"].size(), 400u);
    // Item 399 still has path "399", so the cut dropped the last 50 items and not the first.
    EXPECT_EQ(events[0]["files"][399]["path"], "399");
}

TEST(Journal, BadLinesAreSkippedAndTheLinesAroundThemLoad) {
    TestDir d;
    Store store(d.path().string());
    // The bad lines are plain text, an empty line, blanks only, valid JSON that is an array, and
    // an object cut off inside a key. The final event has no line feed and still has to load.
    write_journal(store,
                  R"({"ts":1700000000,"level":"info","message":"first","sent":false})" "\n"
                  "this is not json\n"
                  "\n"
                  "   \n"
                  "[1, 2, 3]\n"
                  R"({"ts":1700000001,"level":"info","message":"second","sent":true})" "\n"
                  R"({"ts":1700000002,"level":"info","mess)" "\n"
                  R"({"ts":1700000003,"level":"info","message":"last, no line feed"})");
    // The good events are 10, 9 and 7 seconds old, far from the age limit, so only their syntax
    // decides.
    FakeClock clock(NOW + 10);
    EXPECT_EQ(messages(load_events(store, clock)),
              (std::vector<std::string>{"first", "second", "last, no line feed"}));
}

TEST(Journal, MissingOrUnreadableJournalGivesNoEvents) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    EXPECT_TRUE(load_events(store, clock).empty());
    // A directory cannot be read as a file even by root, whereas removing read permission would
    // not stop root.
    fs::create_directories(events_path(store));  // a folder where the file should be
    EXPECT_TRUE(load_events(store, clock).empty());
}

TEST(Journal, AppendNeverFails) {
    TestDir d;
    // The sync root is a plain file: the state directory cannot be created.
    Store store(d.write("not-a-folder", "x").string());
    FakeClock clock(NOW);
    EXPECT_NO_THROW(append_event(store, "info", "lost", nullptr, clock));
    EXPECT_NO_THROW(append_heartbeat(store, "lost", 600, clock));
    EXPECT_NO_THROW(_rewrite_events(store, {json{{"ts", NOW}}}));
    EXPECT_NO_THROW(push_events(store, [](const json&) {}, clock));
    EXPECT_TRUE(load_events(store, clock).empty());
}

TEST(Journal, EventsOlderThanADayAreNotLoadedAndGoAtThePush) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    append_event(store, "info", "a day and a second", nullptr, clock);
    clock.advance(1);
    append_event(store, "info", "exactly a day", nullptr, clock);
    // The events now stand at NOW, NOW + 1 and NOW + 86400. After one more second below they are
    // 86401, 86400 and 1 seconds old, so the limit itself still counts as fresh.
    clock.advance(86400 - 1);
    append_event(store, "info", "now", nullptr, clock);
    // The three reads finish before write_journal is entered, so truncating the file there cannot
    // empty them.
    write_journal(store, journal_lines(store)[0] + "\n" + journal_lines(store)[1] + "\n" +
                             journal_lines(store)[2] + "\n" + R"({"level":"info","message":"no ts"})" "\n");
    clock.advance(1);

    EXPECT_EQ(messages(load_events(store, clock)), (std::vector<std::string>{"exactly a day", "now"}));
    EXPECT_EQ(journal_lines(store).size(), 4u);  // still on disk until the push prunes
    push_events(store, [](const json&) {}, clock);
    EXPECT_EQ(journal_lines(store).size(), 2u);
}

TEST(Journal, OnlyTheNewest1000Load) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    // All 1200 events fit into 1.2 seconds, so age removes nothing and only the count does: 1200 -
    // 1000 leaves "event 200" as the oldest.
    for (int i = 0; i < 1200; ++i) {
        append_event(store, "info", "event " + std::to_string(i), nullptr, clock);
        clock.advance(0.001);
    }
    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events.front()["message"], "event 200");
    EXPECT_EQ(events.back()["message"], "event 1199");
}

TEST(Journal, PushUploadsTheNewest500AndMarksAllSent) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    append_event(store, "info", "already sent", nullptr, clock);
    auto sent = load_events(store, clock);
    // Marks the first event as sent by hand, so that the push has something to leave out while 600
    // unsent events follow it.
    sent[0]["sent"] = true;
    _rewrite_events(store, sent);
    const json files = json::array({{{"action", "download"}, {"path", "a"}, {"label", "downloaded"}}});
    for (int i = 0; i < 600; ++i) {
        clock.advance(0.01);
        // Only the last event gets details. A default json() is null, which append_event treats as
        // no `files`, and the upload then carries a null `detail`.
        append_event(store, "info", "event " + std::to_string(i), i == 599 ? files : json(), clock);
    }

    const auto before = load_events(store, clock);
    std::vector<json> uploads;
    push_events(store, [&](const json& items) { uploads.push_back(items); }, clock);
    ASSERT_EQ(uploads.size(), 1u);
    // Refers into `uploads`, so it must not be used once another push may have grown the vector.
    const json& items = uploads[0];
    ASSERT_EQ(items.size(), 500u);
    EXPECT_EQ(items[0]["message"], "event 100");
    // The event already sent sits at index 0, so "event 100" is at index 101. Its `ts` is taken
    // from the loaded event because repeated steps of 0.01 accumulate rounding.
    EXPECT_EQ(items[0], (json{{"ts", before[101]["ts"]}, {"level", "info"}, {"message", "event 100"},
                              {"detail", nullptr}}));
    EXPECT_EQ(items[499]["message"], "event 599");
    EXPECT_EQ(items[499]["detail"], files);

    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 601u);
    // Covers events 0 to 99 as well, which were never uploaded: marking them keeps a backlog from
    // being sent in later pushes.
    for (const auto& e : events) EXPECT_EQ(e["sent"], true) << e.dump();

    // Nothing is left to upload.
    push_events(store, [&](const json& items) { uploads.push_back(items); }, clock);
    // With nothing unsent the callback is not called at all, not even with an empty list.
    EXPECT_EQ(uploads.size(), 1u);
}

TEST(Journal, AFailedPushLeavesEventsUnsentButStillPrunes) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    append_event(store, "info", "old", nullptr, clock);
    clock.advance(86401);
    append_event(store, "info", "new", nullptr, clock);
    push_events(store, [](const json&) { throw RequestError("connection refused"); }, clock);
    // Read from disk, because load_events would hide the 86401 second old event even if the push
    // had not pruned it.
    auto lines = journal_lines(store);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["sent"], false);
    EXPECT_EQ(json::parse(lines[0])["message"], "new");

    // The next push uploads it.
    json uploaded;
    push_events(store, [&](const json& items) { uploaded = items; }, clock);
    EXPECT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(load_events(store, clock)[0]["sent"], true);
}

TEST(Journal, RewriteReplacesTheJournalAtomically) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    append_event(store, "info", "before", nullptr, clock);
    const json kept{{"ts", NOW}, {"level", "info"}, {"message", "kept"}, {"sent", true}, {"extra", 1}};
    // A rewrite replaces and does not merge: "before" is not in the list, so it is gone
    // afterwards.
    _rewrite_events(store, {kept});
    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], kept);  // fields the journal does not know survive
    EXPECT_TRUE(temporaries(store.dir()).empty());

    // A missing state directory is created.
    TestDir fresh;
    Store other(fresh.path().string());
    _rewrite_events(other, {kept});
    EXPECT_EQ(load_events(other, clock).size(), 1u);
}

TEST(Journal, HeartbeatIsThrottledOnlyAfterAnIdenticalOne) {
    const std::string beat = "Checked \xE2\x80\x94 everything up to date";
    const struct {
        const char* name;
        std::vector<std::pair<double, std::string>> steps;  // (seconds after start, "beat" or another event)
        std::size_t events;
    } cases[] = {
        {"five minutes apart", {{0, "beat"}, {300, "beat"}}, 1},
        {"eleven minutes apart", {{0, "beat"}, {660, "beat"}}, 2},
        {"just under the interval", {{0, "beat"}, {599.9, "beat"}}, 1},
        {"at the interval", {{0, "beat"}, {600, "beat"}}, 2},
        {"after another event", {{0, "beat"}, {10, "info"}, {20, "beat"}}, 3},
        {"another message", {{0, "beat"}, {10, "other beat"}}, 2},
    };
    for (const auto& c : cases) {
        TestDir d;
        Store store(d.path().string());
        FakeClock clock(NOW);
        for (const auto& [at, what] : c.steps) {
            // Step times count from the start, not from the previous step.
            clock.set_now(NOW + at);
            if (what == "beat") append_heartbeat(store, beat, 600, clock);
            else if (what == "info") append_event(store, "info", beat, nullptr, clock);
            else append_heartbeat(store, what, 600, clock);
        }
        auto events = load_events(store, clock);
        EXPECT_EQ(events.size(), c.events) << c.name;
        EXPECT_EQ(events.front()["level"], "ok") << c.name;
    }
}

// --- several processes on one journal ---

TEST(JournalProcesses, EventsAppendedByAnotherProcessDuringAPushAreKept) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    for (int i = 0; i < 3; ++i) append_event(store, "info", "mine " + std::to_string(i), nullptr, clock);

    // While the upload runs (after the journal was read, before it is
    // rewritten), another process appends 50 events.
    push_events(store, [&](const json&) {
        // The child is waited for inside the callback, so all 50 appends happen during the upload.
        // A push that held the exclusive lock while uploading would block the child until its
        // alarm killed it.
        pid_t pid = start_child([&] {
            for (int i = 0; i < 50; ++i) append_event(store, "info", "theirs " + std::to_string(i), nullptr, clock);
        });
        expect_child_ok(pid);
    }, clock);

    auto events = load_events(store, clock);
    ASSERT_EQ(events.size(), 53u);
    for (const auto& e : events) {
        bool mine = e["message"].get<std::string>().rfind("mine", 0) == 0;
        EXPECT_EQ(e["sent"], mine) << e.dump();  // only what was uploaded is marked sent
    }
    // The clock stands still and every `ts` is equal, so this order is the order of lines in the
    // file: three of ours, then theirs at 3 to 52.
    EXPECT_EQ(events[3]["message"], "theirs 0");
    EXPECT_EQ(events[52]["message"], "theirs 49");
}

TEST(JournalProcesses, AnAppendWaitingOnTheReplacedFileLandsInTheNewOne) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    append_event(store, "info", "before", nullptr, clock);

    // Just before the rewrite renames its new file over the journal (holding
    // the exclusive lock), another process opens the journal to append and
    // waits for its lock on what is about to become the old file.
    pid_t child = -1;
    bool saw_wait = false;
    // The parent holds the lock the child needs, so waiting here for the child to exit would never
    // end. The hook waits only until the child is seen blocked, then returns and lets the rename
    // go ahead.
    set_atomic_write_before_rename_hook([&](const fs::path&) {
        child = start_child([&] { append_event(store, "info", "appended meanwhile", nullptr, clock); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The lock check comes before the deadline check, so `saw_wait` holds the latest answer
        // even when time runs out.
        while (!(saw_wait = waits_for_lock(child)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    });
    push_events(store, [](const json&) {}, clock);
    // The hook captures locals of this test by reference and must not outlive them.
    set_atomic_write_before_rename_hook(nullptr);
    // Still -1 if the push never reached the rename, in which case there is no child to wait for.
    ASSERT_GT(child, 0);
    expect_child_ok(child);
    EXPECT_TRUE(saw_wait) << "the appender never waited for the journal's lock";

    // An appender that wrote to the file it had opened would put its event into the replaced file,
    // where nobody could read it.
    EXPECT_EQ(messages(load_events(store, clock)),
              (std::vector<std::string>{"before", "appended meanwhile"}));
}

TEST(JournalProcesses, ConcurrentAppendsAndPushesLoseAndMixNothing) {
    TestDir d;
    Store store(d.path().string());
    FakeClock clock(NOW);
    // With 40 events from the parent this makes 340, below the limit of 1000, and the clock never
    // moves. Pruning therefore removes nothing, and a missing event was lost.
    const int appends = 300;
    const std::string padding(300, 'p');  // long lines make a torn line likely if writes could mix
    pid_t child = start_child([&] {
        for (int i = 0; i < appends; ++i) {
            append_event(store, "info", "child " + std::to_string(i) + " " + padding, nullptr, clock);
        }
    });
    for (int i = 0; i < 40; ++i) {
        append_event(store, "info", "parent " + std::to_string(i) + " " + padding, nullptr, clock);
        push_events(store, [](const json&) {}, clock);
    }
    // The journal is complete only once the child has exited.
    expect_child_ok(child);

    std::set<std::string> seen;
    for (const auto& line : journal_lines(store)) {
        // With exceptions off, a torn line parses to a discarded value, which is not an object.
        json e = json::parse(line, nullptr, false);
        ASSERT_TRUE(e.is_object()) << "torn line: " << line.substr(0, 80);
        // Each message is unique, so a failed insert means a rewrite kept an event twice.
        EXPECT_TRUE(seen.insert(e["message"].get<std::string>()).second) << "duplicate " << line.substr(0, 40);
    }
    for (int i = 0; i < appends; ++i) {
        EXPECT_TRUE(seen.count("child " + std::to_string(i) + " " + padding)) << "lost child " << i;
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(seen.count("parent " + std::to_string(i) + " " + padding)) << "lost parent " << i;
    }
}
