// The inotify watcher on real folders: which local events count as a
// change, which never do, new and moved-in folders, the fallbacks and stop.
// Waits are for the watcher's own callbacks, each with a deadline.
#include "platform/change_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

using namespace lumvale;
using namespace lumvale::platform;
namespace fs = std::filesystem;

namespace {

// An upper bound on a wait, not a delay: a wait returns as soon as its condition holds, so only a
// failing test spends the whole time.
constexpr auto DEADLINE = std::chrono::seconds(10);

// A small stand-in for the engine's rule (the app passes the engine's own):
// the state folder, download temporaries, office lock files, bundles.
bool test_ignored(std::string_view name) {
    // rfind(prefix, 0) can match only at position 0, which makes it a prefix test. The size check
    // keeps size() - 4 from wrapping on short names, and leaves a name that is just ".app" not
    // ignored.
    return name == ".lumvale" || name.rfind(".lumvale-dl-", 0) == 0 || name.rfind("~$", 0) == 0 ||
           (name.size() > 4 && name.substr(name.size() - 4) == ".app");
}

struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> changes;
    std::vector<WatchFallback> fallbacks;
    bool ready = false;
    std::size_t folders = 0;

    ChangeWatcherEvents events() {
        ChangeWatcherEvents e;
        e.on_change = [this](const std::string& first) {
            std::lock_guard<std::mutex> g(m);
            changes.push_back(first);
            cv.notify_all();
        };
        e.on_fallback = [this](WatchFallback why) {
            std::lock_guard<std::mutex> g(m);
            fallbacks.push_back(why);
            cv.notify_all();
        };
        // Called once per start, after the first walk of the tree; `n` is the number of watches
        // held, the root's included. A limit met during that walk is reported before this, so it
        // is already recorded when wait_ready() returns.
        e.on_ready = [this](std::size_t n) {
            std::lock_guard<std::mutex> g(m);
            ready = true;
            folders = n;
            cv.notify_all();
        };
        return e;
    }

    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, DEADLINE, pred);
    }
    bool wait_ready() {
        return wait([this] { return ready; });
    }
    // The first change reported after `from` earlier reports.
    std::optional<std::string> change_after(std::size_t from) {
        if (!wait([&] { return changes.size() > from; })) return std::nullopt;
        std::lock_guard<std::mutex> g(m);
        return changes[from];
    }
    // The same, passing over late reports of `earlier` paths: one write of a
    // file can come in more than one batch of events.
    std::optional<std::string> change_after(std::size_t from, const std::set<std::string>& earlier) {
        std::optional<std::string> found;
        wait([&] {
            for (std::size_t i = from; i < changes.size(); ++i) {
                if (!earlier.count(changes[i])) {
                    found = changes[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t change_count() {
        std::lock_guard<std::mutex> g(m);
        return changes.size();
    }
    std::vector<WatchFallback> fallbacks_now() {
        std::lock_guard<std::mutex> g(m);
        return fallbacks;
    }
};

// Zero means no limit of the test's own.
std::unique_ptr<ChangeWatcher> watcher(std::size_t max_watches = 0) {
    return make_change_watcher(ChangeWatcherOptions{test_ignored, max_watches});
}

// The stream is a temporary, so the file is closed when the statement ends. A missing parent
// folder would be created first and reported before the file, so the cases below have theirs in
// place.
void write_file(const fs::path& root, const std::string& rel, const std::string& content) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << content;
}

// Changes the modification time alone, relative to the file's own, so the new value differs
// however coarse the clock is.
void touch_later(const fs::path& p) {
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

}  // namespace

TEST(ChangeWatcher, LocalEventsAndWhatTheyReport) {
    // `expect` is the first path reported; "" means nothing is reported, so
    // a real file written afterwards ("sentinel.txt") is reported first.
    struct Case {
        const char* name;
        std::vector<const char*> before;  // files present when watching starts
        // Runs once the watcher is ready, so creating the `before` files is not itself reported.
        std::function<void(const fs::path& root)> act;
        const char* expect;
    };
    // Several paths follow from event order. A rename queues the old name's event before the new
    // one's, hence "x/one.txt"; remove_all empties a folder before removing it, hence "old/a.txt"
    // and not "old". The download case has "d/k.txt" only so that "d" exists: creating "d" would
    // be reported.
    const Case cases[] = {
        {"create a file", {}, [](const fs::path& r) { write_file(r, "a.txt", "a"); }, "a.txt"},
        {"edit a file deep down",
         {"d/e/f.txt"},
         [](const fs::path& r) { write_file(r, "d/e/f.txt", "changed"); },
         "d/e/f.txt"},
        {"rename across folders",
         {"x/one.txt", "y/keep.txt"},
         [](const fs::path& r) { fs::rename(r / "x/one.txt", r / "y/two.txt"); },
         "x/one.txt"},
        {"delete a file", {"d/gone.txt"}, [](const fs::path& r) { fs::remove(r / "d/gone.txt"); }, "d/gone.txt"},
        {"delete a folder", {"old/a.txt"}, [](const fs::path& r) { fs::remove_all(r / "old"); }, "old/a.txt"},
        {"a new empty folder", {}, [](const fs::path& r) { fs::create_directory(r / "empty"); }, "empty"},
        {"a new time on a file", {"t.txt"}, [](const fs::path& r) { touch_later(r / "t.txt"); }, "t.txt"},
        {"the state folder", {".lumvale/state.json"},
         [](const fs::path& r) { write_file(r, ".lumvale/state.json", "{}"); }, ""},
        {"a new file in the state folder", {".lumvale/state.json"},
         [](const fs::path& r) { write_file(r, ".lumvale/.state-x1", "{}"); }, ""},
        {"a download temporary", {"d/k.txt"},
         [](const fs::path& r) { write_file(r, "d/.lumvale-dl-0a1b2c3d4e5f.partial", "x"); }, ""},
        {"an office lock file", {}, [](const fs::path& r) { write_file(r, "~$budget.xlsx", "x"); }, ""},
        {"inside an ignored bundle", {"Tool.app/Contents/info"},
         [](const fs::path& r) { write_file(r, "Tool.app/Contents/info", "v2"); }, ""},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path root = dir.path() / "root";
        fs::create_directories(root);
        for (const char* f : c.before) dir.write(std::string("root/") + f, "before");
        Recorder rec;
        auto w = watcher();
        ASSERT_EQ(w->start(root, rec.events()), WatchStart::started) << c.name;
        // Without this wait the folders below the root might have no watch yet, and an edit deep
        // down would go unseen.
        ASSERT_TRUE(rec.wait_ready()) << c.name;
        c.act(root);
        // Silence cannot be waited for. Events arrive in order, so if the ignored write had been
        // reported, its path would stand before the sentinel's.
        if (std::string(c.expect).empty()) dir.write("root/sentinel.txt", "s");
        const auto first = rec.change_after(0);
        ASSERT_TRUE(first.has_value()) << c.name << ": nothing reported";
        EXPECT_EQ(*first, std::string(c.expect).empty() ? "sentinel.txt" : c.expect) << c.name;
        EXPECT_TRUE(rec.fallbacks_now().empty()) << c.name;
        w->stop();
    }
}

TEST(ChangeWatcher, AFolderMovedInIsWatchedAndOneMovedOutIsNot) {
    TestDir dir;
    const fs::path root = dir.path() / "root";
    dir.write("root/stay/keep.txt", "k");
    dir.write("outside/Project/src/main.c", "v1");
    Recorder rec;
    auto w = watcher();
    ASSERT_EQ(w->start(root, rec.events()), WatchStart::started);
    ASSERT_TRUE(rec.wait_ready());

    fs::rename(dir.path() / "outside/Project", root / "Project");
    EXPECT_EQ(rec.change_after(0).value_or("(none)"), "Project");
    std::size_t seen = rec.change_count();
    dir.write("root/Project/src/main.c", "v2");
    EXPECT_EQ(rec.change_after(seen).value_or("(none)"), "Project/src/main.c");

    // Moved out, the folder is no longer ours: its edits say nothing.
    seen = rec.change_count();
    fs::rename(root / "stay", dir.path() / "outside/stay");
    // A batch is reported by its first path: the move may share one with
    // the edit's last events.
    ASSERT_TRUE(rec.wait([&] { return rec.changes.size() > seen; }));
    const std::string moved = rec.change_after(seen).value_or("(none)");
    EXPECT_TRUE(moved == "stay" || moved == "Project/src/main.c") << moved;
    seen = rec.change_count();
    dir.write("outside/stay/keep.txt", "edited outside");
    dir.write("root/sentinel.txt", "s");
    EXPECT_EQ(rec.change_after(seen, {"stay", "Project/src/main.c"}).value_or("(none)"), "sentinel.txt");
    EXPECT_TRUE(rec.fallbacks_now().empty());
}

TEST(ChangeWatcher, FallbacksWhenItCannotVouch) {
    struct Case {
        const char* name;
        std::size_t max_watches;
        std::function<void(ChangeWatcher& w, const fs::path& root, const TestDir& dir)> act;
        WatchFallback expect;
        bool still_running;
    };
    // The limit of 4 is used up by the root, "a", "b" and "c", so "n1" would need a fifth watch
    // and is refused. The overflow is a byte sent through the wake pipe, not a full kernel queue.
    // Losing the root is what ends the thread; the other two leave it watching.
    const Case cases[] = {
        {"events dropped", 0, [](ChangeWatcher& w, const fs::path&, const TestDir&) { w.simulate_overflow(); },
         WatchFallback::overflow, true},
        {"no watch for a new folder", 4,
         [](ChangeWatcher&, const fs::path& root, const TestDir&) { fs::create_directories(root / "n1/n2"); },
         WatchFallback::watch_limit, true},
        {"root moved away", 0,
         [](ChangeWatcher&, const fs::path& root, const TestDir& dir) { fs::rename(root, dir.path() / "elsewhere"); },
         WatchFallback::root_changed, false},
        {"root deleted", 0, [](ChangeWatcher&, const fs::path& root, const TestDir&) { fs::remove_all(root); },
         WatchFallback::root_changed, false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path root = dir.path() / "root";
        dir.write("root/a/x.txt", "x");
        dir.write("root/b/y.txt", "y");
        dir.write("root/c/z.txt", "z");  // root + 3 folders: 4 watches
        Recorder rec;
        auto w = watcher(c.max_watches);
        ASSERT_EQ(w->start(root, rec.events()), WatchStart::started) << c.name;
        ASSERT_TRUE(rec.wait_ready()) << c.name;
        // Reaching the limit exactly is no fallback: the fourth watch is added while three are
        // held, and only a fifth would be refused.
        EXPECT_TRUE(rec.fallbacks_now().empty()) << c.name;
        c.act(*w, root, dir);
        ASSERT_TRUE(rec.wait([&] { return !rec.fallbacks.empty(); })) << c.name;
        EXPECT_EQ(rec.fallbacks_now().front(), c.expect) << c.name;
        // The watcher clears running() before it reports root_changed, so this wait holds at once
        // and needs no further notification.
        if (!c.still_running) {
            // The thread ends on its own after saying so.
            ASSERT_TRUE(rec.wait([&] { return !w->running(); })) << c.name;
        } else {
            EXPECT_TRUE(w->running()) << c.name;
        }
        // Still needed when the thread has ended by itself: it joins the thread and closes the
        // descriptors.
        w->stop();
        EXPECT_FALSE(w->running()) << c.name;
    }
}

TEST(ChangeWatcher, ATreeLargerThanTheWatchLimitSaysSoAtTheStart) {
    TestDir dir;
    const fs::path root = dir.path() / "root";
    // Seven folders with the root, against a limit of 3: the root and two of the six get watches.
    for (int i = 0; i < 6; ++i) dir.write("root/f" + std::to_string(i) + "/a.txt", "a");
    Recorder rec;
    auto w = watcher(3);
    ASSERT_EQ(w->start(root, rec.events()), WatchStart::started);
    ASSERT_TRUE(rec.wait_ready());
    // Exactly one report, since the walk gives up at the first refused watch.
    EXPECT_EQ(rec.fallbacks_now(), std::vector<WatchFallback>{WatchFallback::watch_limit});
    // Read without the lock: on_ready writes it once, before wait_ready() sees the flag.
    EXPECT_EQ(rec.folders, 3u);
}

TEST(ChangeWatcher, StopIsFinalAndAWatcherStartsAgain) {
    TestDir dir;
    const fs::path root = dir.path() / "root";
    dir.write("root/a.txt", "a");
    Recorder rec;
    auto w = watcher();
    ASSERT_EQ(w->start(root, rec.events()), WatchStart::started);
    ASSERT_TRUE(rec.wait_ready());
    w->stop();
    w->stop();  // idempotent
    EXPECT_FALSE(w->running());
    // The thread is joined: nothing can report any more.
    dir.write("root/a.txt", "after stop");
    EXPECT_EQ(rec.change_count(), 0u);

    Recorder again;
    ASSERT_EQ(w->start(root, again.events()), WatchStart::started);
    ASSERT_TRUE(again.wait_ready());
    dir.write("root/b.txt", "b");
    EXPECT_EQ(again.change_after(0).value_or("(none)"), "b.txt");
    EXPECT_EQ(rec.change_count(), 0u);
    // `again` goes before the watcher does: the thread must be done with it
    // (the write's later events may still be arriving).
    w->stop();
}

TEST(ChangeWatcher, StartAnswers) {
    TestDir dir;
    Recorder rec;
    // A missing path and a plain file both fail the folder check, before a descriptor is opened or
    // a thread started.
    EXPECT_EQ(watcher()->start(dir.path() / "missing", rec.events()), WatchStart::failed);
    dir.write("file.txt", "not a folder");
    EXPECT_EQ(watcher()->start(dir.path() / "file.txt", rec.events()), WatchStart::failed);
    auto none = make_unavailable_change_watcher();
    EXPECT_EQ(none->start(dir.path(), rec.events()), WatchStart::unavailable);
    EXPECT_FALSE(none->running());
}
