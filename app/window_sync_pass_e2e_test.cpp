// The view's sync thread body against the reference server: what reaches
// the work queue, and what the pass did on both sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/known_folders.h"
#include "app/window_sync_pass.h"
#include "app/work_queue.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

// A sync root linked to the server with the test user's token.
struct Root {
    // Must stay above `store`: members are built in declaration order and the store's constructor
    // reads this directory's path. On the way out the store is destroyed first, while the
    // directory still exists.
    TestDir dir;
    Store store;
    Root(const std::string& url, const std::string& token) : store(dir.path().string()) {
        // Saving server and token is what links the folder; FailedPassPostsItsText leaves this out
        // to make the pass fail.
        store.save_conf({{"server", url}, {"token", token}});
    }
};

// Keeps arrival order, which the test relies on when it looks at the first phase. A progress
// record without a "phase" adds an empty string instead of being dropped.
std::vector<std::string> phases(const std::vector<WorkMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages)
        if (m.kind == "progress") out.push_back(m.payload.value("phase", ""));
    return out;
}

// The backup step is process-wide: every test puts the default back.
struct StepReset {
    // A destructor runs even when an ASSERT leaves the test early. Otherwise a step holding a
    // reference to a dead local could be called by a later test.
    ~StepReset() { set_known_folder_backup_step(known_folders::backup_step); }
};

}  // namespace

// Covers the whole path: a backup step that throws, the sync that must still run, the messages
// left in the queue, and a second computer that downloads what the first one uploaded.
TEST(WindowSyncPassE2E, ProgressThenResultAndFilesSynced) {
    DevServer server;
    Root mine(server.url(), server.user_token());
    mine.dir.write("notes/a.txt", "alpha");
    mine.dir.write("docs/b.txt", "beta");

    StepReset reset;
    struct Seen {
        json conf;
        fs::path root;
        std::string name;
        int calls = 0;
    } seen;
    set_known_folder_backup_step([&seen](const json& conf, const fs::path& root, const std::string& name) {
        // Recorded before the throw, so the checks below can prove the step was reached and with
        // which arguments. The old count is read before the assignment replaces it.
        seen = {conf, root, name, seen.calls + 1};
        throw std::runtime_error("backup folder unreadable");  // ignored: the sync goes on
    });

    WorkQueue q;
    // Naming the machine here keeps the expected backup name independent of the host the test runs
    // on.
    const json conf = {{"machine_name", "Desk"}, {"interval", 300}};
    _sync_bg(mine.store, conf, [&q](const std::string& kind, json payload) { q.post(kind, std::move(payload)); });
    // The result is posted as the last act of _sync_bg, so once it has returned a single take_all
    // sees the complete pass.
    const auto messages = q.take_all();

    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.name, "Desk");
    EXPECT_EQ(seen.root, mine.store.root());
    EXPECT_EQ(seen.conf, conf);

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, "result");
    // The stored outcome comes along, so the view need not read state.json.
    EXPECT_EQ(messages.back().payload, json::array({true, nullptr, {{"last_ok", true}, {"last_err", ""}}}));
    const auto ph = phases(messages);
    ASSERT_FALSE(ph.empty());
    EXPECT_EQ(ph.front(), "plan");
    // Two files were written, so two starts and two dones are expected. Only the counts are
    // checked, because progress can come from several workers and the order between files is not
    // fixed.
    EXPECT_EQ(std::count(ph.begin(), ph.end(), "start"), 2);
    EXPECT_EQ(std::count(ph.begin(), ph.end(), "done"), 2);
    for (const auto& m : messages) {
        if (m.kind == "progress" && m.payload["phase"] == "plan") {
            EXPECT_EQ(m.payload["count"], 2) << "the plan's items travel packed";
            EXPECT_FALSE(m.payload.contains("items"));
        }
    }

    // Another computer of the same account receives both files.
    Root other(server.url(), server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "other-machine"));
    do_sync(other.store, SyncOptions{.quiet = true});
    EXPECT_EQ(other.dir.read("notes/a.txt"), "alpha");
    EXPECT_EQ(other.dir.read("docs/b.txt"), "beta");
}

// The test takes the folder's lock itself and so plays the other sync. The pass must then report
// "busy" and finish without moving any file.
TEST(WindowSyncPassE2E, FolderHeldByAnotherSyncReportsBusy) {
    DevServer server;
    Root mine(server.url(), server.user_token());
    mine.dir.write("docs/a.txt", "alpha");
    // The lock is held for as long as this optional has a value, so it has to outlive the _sync_bg
    // call below.
    auto lock = _acquire_sync_lock(mine.store);
    ASSERT_TRUE(lock.has_value());

    WorkQueue q;
    _sync_bg(mine.store, json::object(), [&q](const std::string& kind, json payload) { q.post(kind, std::move(payload)); });
    const auto messages = q.take_all();
    // Exactly two messages: no plan and no file phases may appear. ASSERT guards the indexing that
    // follows.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].kind, "progress");
    EXPECT_EQ(messages[0].payload, json({{"phase", "busy"}}));
    EXPECT_EQ(messages[1].kind, "result");
    EXPECT_EQ(messages[1].payload, json::array({true, nullptr, json::object()}));

    // Nothing was uploaded: the lock's holder owns the folder.
    lock.reset();
    Root other(server.url(), server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "other-machine"));
    do_sync(other.store, SyncOptions{.quiet = true});
    // The second root receives whatever the server has, so the file's absence here shows that the
    // first pass never uploaded it.
    EXPECT_FALSE(fs::exists(other.dir.path() / "docs/a.txt"));
}

// An exception inside do_sync must come out as a result message, not escape from _sync_bg. The
// wording is left open; only a non-empty text is required.
TEST(WindowSyncPassE2E, FailedPassPostsItsText) {
    TestDir dir;
    Store store(dir.path().string());  // never linked: no config.json

    WorkQueue q;
    _sync_bg(store, json::object(), [&q](const std::string& kind, json payload) { q.post(kind, std::move(payload)); });
    const auto messages = q.take_all();
    ASSERT_FALSE(messages.empty());
    // Progress records may come before the failure, so only the last message is examined.
    const WorkMessage& last = messages.back();
    EXPECT_EQ(last.kind, "result");
    ASSERT_TRUE(last.payload.is_array() && last.payload.size() == 3u) << last.payload.dump();
    EXPECT_EQ(last.payload[0], false);
    ASSERT_TRUE(last.payload[1].is_string());
    EXPECT_FALSE(last.payload[1].get<std::string>().empty());
}
