// The executor against the reference server and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "diag/log.h"
#include "engine/api.h"
#include "engine/executor.h"
#include "engine/paths.h"
#include "engine/root_dir.h"
#include "engine/scan.h"
#include "tests/support/devserver.h"
#include "tests/support/no_new_threads.h"
#include "tests/support/test_dir.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

// The administrator may write anywhere, loose files in the root included.
Api user_api(const DevServer& s) { return Api(json{{"server", s.url()}, {"token", s.admin_token()}}); }

// The server's live entry for a path, from a fresh manifest.
ManifestEntry server_entry(const Api& api, const std::string& path) {
    // A manifest can list deleted entries too, so matching the path is not enough. A path with no
    // live entry throws, which ends the test instead of letting a plan carry an empty entry.
    for (const auto& e : api.manifest_records().files) {
        if (e.path == path && !e.deleted) return e;
    }
    throw std::runtime_error("no live entry for " + path);
}

bool server_has(const Api& api, const std::string& path) {
    for (const auto& e : api.manifest_records().files) {
        if (e.path == path && !e.deleted) return true;
    }
    return false;
}

// Uploads through the Api directly, not through the executor, and from the scratch directory, so
// seeding the server leaves neither a file in the root under test nor a base record.
void put(const Api& api, const TestDir& scratch, const std::string& path, const std::string& body) {
    fs::path src = scratch.write("src/" + path, body);
    api.upload(path, src);
}

struct MixedRun {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> base;  // path -> sha
    ExecutorResult result;
    std::vector<std::string> confirmed;  // confirmed_paths of the run
    bool remote_deleted = false;
    bool uploaded = false;
};

// One plan with every kind of action, run with `workers` workers.
MixedRun run_mixed_plan(int workers) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "down.txt", "from the server");
    put(api, scratch, "gone-remote.txt", "delete me on the server");
    put(api, scratch, "both.txt", "server edit");
    put(api, scratch, "Docs/ro.txt", "server copy");
    root.write("up.txt", "new here");
    root.write("gone-local.txt", "delete me here");
    root.write("both.txt", "local edit");
    root.write("Docs/ro.txt", "edited in a read-only area");

    FileMap state{{"gone-local.txt", {sha256_digest_of("delete me here"), 14, 1}},
                  {"gone-remote.txt", {sha256_digest_of("delete me on the server"), 23, 1}}};
    Plan plan{
        {ActionKind::upload, "up.txt", std::monostate{}},
        {ActionKind::download, "down.txt", server_entry(api, "down.txt")},
        {ActionKind::delete_local, "gone-local.txt", std::monostate{}},
        {ActionKind::delete_remote, "gone-remote.txt", MovedDetail{false}},
        {ActionKind::conflict, "both.txt", server_entry(api, "both.txt")},
        {ActionKind::ro_localchange, "Docs/ro.txt", server_entry(api, "Docs/ro.txt")},
    };
    std::vector<json> events;
    std::mutex m;
    ExecutorOptions opt;
    opt.workers = workers;
    opt.quiet = true;
    opt.progress = [&](const json& e) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
    };
    MixedRun run;
    run.result = apply_actions(api, root.path(), plan, state, "alpha", opt);
    for (auto p : confirmed_paths(plan, run.result)) run.confirmed.emplace_back(p);
    run.files = tree_snapshot(root.path(), TreeValue::sha256);
    for (auto& [p, r] : state) run.base[p] = r.sha256.hex();
    run.remote_deleted = !server_has(api, "gone-remote.txt");
    run.uploaded = server_has(api, "up.txt");
    EXPECT_EQ(events.front()["phase"], "plan");
    EXPECT_EQ(events.size(), 1 + 2 * plan.size());
    return run;
}

}  // namespace

TEST(ExecutorE2E, MixedPlanGivesTheSameResultWithOneAndSixteenWorkers) {
    MixedRun one = run_mixed_plan(1);
    MixedRun many = run_mixed_plan(16);
    EXPECT_EQ(one.files, many.files);
    EXPECT_EQ(one.base, many.base);
    EXPECT_EQ(one.result.counts, many.result.counts);
    EXPECT_TRUE(one.result.failed.empty());
    EXPECT_TRUE(many.result.failed.empty());

    std::map<std::string, std::string> expect = {
        {"up.txt", sha256_hex("new here")},
        {"down.txt", sha256_hex("from the server")},
        {"both.txt", sha256_hex("server edit")},
        {"both (conflict from alpha STAMP).txt", sha256_hex("local edit")},
        {"Docs/ro.txt", sha256_hex("server copy")},
        {"Docs/ro (local copy STAMP).txt", sha256_hex("edited in a read-only area")},
    };
    EXPECT_EQ(one.files, expect);
    EXPECT_EQ(one.base.count("gone-local.txt") + one.base.count("gone-remote.txt"), 0u);
    EXPECT_EQ(one.base["down.txt"], sha256_hex("from the server"));
    EXPECT_EQ(one.base["up.txt"], sha256_hex("new here"));
    EXPECT_EQ(one.confirmed, std::vector<std::string>{"up.txt"});
    EXPECT_TRUE(one.remote_deleted && one.uploaded);
    EXPECT_TRUE(many.remote_deleted && many.uploaded);
}

TEST(ExecutorE2E, DownloadAnswered404FailsAndIsGone) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "vanishing.txt", "x");
    // The entry is taken while the file is still live and the file is deleted afterwards, so the
    // plan holds an outdated entry, as when another computer deletes a file between planning and
    // transfer.
    ManifestEntry e = server_entry(api, "vanishing.txt");
    api.delete_file("vanishing.txt");
    FileMap state;
    ExecutorOptions opt;
    opt.quiet = true;
    // The failure is logged with the server's status and answer.
    struct Capture : LogHandler {
        std::vector<std::string> warnings;
        void emit(const LogRecord& r) override {
            if (r.level == LogLevel::Warning) warnings.push_back(r.message);
        }
    };
    auto capture = std::make_shared<Capture>();
    // Attached just around the call, so the warnings counted below come from this one action and
    // not from the setup. The same pointer is needed again to remove the handler.
    lumvale::log.add_handler(capture);
    auto r = apply_actions(api, root.path(), {{ActionKind::download, "vanishing.txt", e}}, state, "alpha", opt);
    lumvale::log.remove_handler(capture);
    // ASSERT rather than EXPECT, because the next check reads element 0.
    ASSERT_EQ(capture->warnings.size(), 1u);
    // rfind with start position 0 yields 0 only when the message begins with this text. What
    // follows the status, the server's own answer, is left open.
    EXPECT_EQ(capture->warnings[0].rfind("download FAILED vanishing.txt: server said 404 ", 0), 0u)
        << capture->warnings[0];
    EXPECT_EQ(r.failed, std::set<std::string>{"vanishing.txt"});
    EXPECT_EQ(r.gone, std::set<std::string>{"vanishing.txt"});
    EXPECT_TRUE(state.empty());
    // A failed download must leave no empty or partial file under the root; only the .lumvale
    // folder may have appeared.
    EXPECT_TRUE(root.list().empty() || root.list() == std::vector<std::string>{".lumvale"});
}

TEST(ExecutorE2E, UploadAnswered409CountsAsUploadedAndConfirmed) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "shared.txt", "edited on another computer");
    root.write("shared.txt", "edited here");
    // Our base is an older version than the server's: the server keeps both.
    FileMap state{{"shared.txt", {sha256_digest_of("the old version"), 15, 1}}};
    ExecutorOptions opt;
    opt.quiet = true;
    const Plan plan{{ActionKind::upload, "shared.txt", std::monostate{}}};
    auto r = apply_actions(api, root.path(), plan, state, "alpha", opt);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.counts["upload"], 1);
    EXPECT_EQ(confirmed_paths(plan, r), std::vector<std::string_view>{"shared.txt"});
    EXPECT_EQ(state["shared.txt"].sha256.hex(), sha256_hex("edited here"));
    // The other computer's version is still on the server, beside ours.
    int copies = 0;
    for (const auto& e : api.manifest_records().files) {
        if (!e.deleted && e.sha256.hex() == sha256_hex("edited on another computer")) ++copies;
    }
    EXPECT_EQ(copies, 1);
}

TEST(ExecutorE2E, DryRunTouchesNothing) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "remote.txt", "r");
    root.write("local.txt", "l");
    FileMap state;
    std::vector<json> events;
    ExecutorOptions opt;
    opt.dry_run = true;
    opt.quiet = true;
    opt.progress = [&](const json& e) { events.push_back(e); };
    auto r = apply_actions(api, root.path(),
                           {{ActionKind::upload, "local.txt", std::monostate{}},
                            {ActionKind::delete_remote, "remote.txt", std::monostate{}}},
                           state, "alpha", opt);
    // A dry run counts the actions it would have carried out, so the counts alone do not show that
    // anything happened. The single plan event, with no start or done after it, and the unchanged
    // server and root do.
    EXPECT_EQ(r.counts["upload"], 1);
    EXPECT_EQ(r.counts["delete_remote"], 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "plan");
    EXPECT_TRUE(server_has(api, "remote.txt"));
    EXPECT_FALSE(server_has(api, "local.txt"));
    EXPECT_EQ(root.list(), std::vector<std::string>{"local.txt"});  // no transfer.json either
}

TEST(ExecutorE2E, FileEditedAfterTheScanIsNeitherOverwrittenNorDeleted) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "doc.txt", "server version");
    fs::path local = root.write("doc.txt", "scanned version");
    fs::path other = root.write("old.txt", "scanned");
    // Time 1.0 lies far in the past, so files written during the test cannot match it. The size
    // would not give doc.txt away: "scanned version" and "saved meanwhile" are both 15 bytes long.
    FileMap scan{{"doc.txt", {sha256_digest_of("scanned version"), 15, 1.0}}, {"old.txt", {sha256_digest_of("scanned"), 7, 1.0}}};
    // The user saves both files after the scan (their times no longer match it).
    root.write("doc.txt", "saved meanwhile");
    root.write("old.txt", "saved meanwhile");
    FileMap state = scan;
    ExecutorOptions opt;
    opt.quiet = true;
    // Without the scan the executor has nothing to compare the files with and would carry out both
    // actions.
    opt.local_scan = &scan;
    auto r = apply_actions(api, root.path(),
                           {{ActionKind::download, "doc.txt", server_entry(api, "doc.txt")},
                            {ActionKind::delete_local, "old.txt", std::monostate{}}},
                           state, "alpha", opt);
    EXPECT_EQ(r.failed, (std::set<std::string>{"doc.txt", "old.txt"}));
    EXPECT_EQ(root.read("doc.txt"), "saved meanwhile");
    EXPECT_EQ(root.read("old.txt"), "saved meanwhile");
}

// With no local file there is nothing to move aside, and move_aside throws for a missing file.
// That must not fail the action: the server's version is simply written, and the folder listing
// shows that no copy was made.
TEST(ExecutorE2E, ReadOnlyChangeOfADeletedFileRestoresItWithoutACopy) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root;
    put(api, scratch, "Docs/policy.txt", "official");
    FileMap state;
    ExecutorOptions opt;
    opt.quiet = true;
    auto r = apply_actions(api, root.path(),
                           {{ActionKind::ro_localchange, "Docs/policy.txt", server_entry(api, "Docs/policy.txt")}},
                           state, "alpha", opt);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(root.read("Docs/policy.txt"), "official");
    EXPECT_EQ(root.list("Docs"), std::vector<std::string>{"policy.txt"});
}

// Between the scan and the transfers a folder moves out of the root and a
// link to it takes its place: no action reaches through the link.
TEST(ExecutorE2E, FolderSwappedForALinkAfterTheScanIsNotActedThrough) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch, root, outside;
    put(api, scratch, "Docs/new.txt", "server file");
    put(api, scratch, "Docs/both.txt", "server edit");
    put(api, scratch, "Docs/ro.txt", "server copy");
    root.write("Docs/old.txt", "deleted on the server");
    root.write("Docs/both.txt", "local edit");
    root.write("Docs/ro.txt", "edited in a read-only area");
    root.write("Docs/up.txt", "new here");
    // Taken while Docs is still a real folder. The moved files keep their size and time, so seen
    // through the link they would still match this scan; the comparison with the scan cannot stop
    // these actions, only the refusal to cross a link can.
    FileMap scan = scan_local(root.path(), {});
    fs::rename(root.path() / "Docs", outside.path() / "Docs");
    fs::create_directory_symlink(outside.path() / "Docs", root.path() / "Docs");
    // Taken after the move, so any later difference was made by the executor.
    const auto outside_before = tree_snapshot(outside.path(), TreeValue::content);

    FileMap state = scan;
    ExecutorOptions opt;
    opt.quiet = true;
    opt.local_scan = &scan;
    Plan plan{
        {ActionKind::download, "Docs/new.txt", server_entry(api, "Docs/new.txt")},
        {ActionKind::delete_local, "Docs/old.txt", std::monostate{}},
        {ActionKind::conflict, "Docs/both.txt", server_entry(api, "Docs/both.txt")},
        {ActionKind::ro_localchange, "Docs/ro.txt", server_entry(api, "Docs/ro.txt")},
        {ActionKind::upload, "Docs/up.txt", std::monostate{}},
    };
    auto r = apply_actions(api, root.path(), plan, state, "alpha", opt);
    EXPECT_EQ(r.failed, (std::set<std::string>{"Docs/new.txt", "Docs/old.txt", "Docs/both.txt", "Docs/ro.txt",
                                               "Docs/up.txt"}));
    // Not even a zero entry: a kind appears in the counts only once an action of it has succeeded.
    EXPECT_TRUE(r.counts.empty());
    EXPECT_EQ(tree_snapshot(outside.path(), TreeValue::content), outside_before);
    EXPECT_TRUE(stray_temporaries(outside.path()).empty());
    // The link must stay as it was, not be replaced by a real folder to make room for the
    // downloads.
    EXPECT_TRUE(fs::is_symlink(root.path() / "Docs"));
    EXPECT_EQ(state, scan) << "no base record changes";
    EXPECT_FALSE(server_has(api, "Docs/up.txt"));
}

// A conflict or read-only copy inside a folder whose on-disk name is not
// NFC goes beside the real file, and the server's version replaces it there.
TEST(ExecutorE2E, CopiesInAFolderNamedInAnotherNormalisationGoBesideTheFile) {
    DevServer server;
    Api api = user_api(server);
    TestDir scratch;
    // The same visible name in two byte forms: é as one code point, and e followed by a combining
    // accent. The server and the plan use the first, the disk the second.
    const std::string nfc = "Caf\xc3\xa9", nfd = "Cafe\xcc\x81";
    put(api, scratch, nfc + "/x.txt", "server version");
    struct Case {
        ActionKind kind;
        const char* label;
    };
    const Case cases[] = {{ActionKind::conflict, "conflict from alpha"}, {ActionKind::ro_localchange, "local copy"}};
    for (const Case& c : cases) {
        // A new root for each case, or the copy left by the first would show up in the second. The
        // server can be shared, as both actions only read from it.
        TestDir root;
        root.write(nfd + "/x.txt", "local edit");
        FileMap state;
        ExecutorOptions opt;
        opt.quiet = true;
        auto r = apply_actions(api, root.path(), {{c.kind, nfc + "/x.txt", server_entry(api, nfc + "/x.txt")}},
                               state, "alpha", opt);
        EXPECT_TRUE(r.failed.empty()) << c.label;
        // Both keys have the on-disk spelling: the download must not create a second folder under
        // the server's spelling.
        std::map<std::string, std::string> expect = {
            {nfd + "/x.txt", "server version"},
            {nfd + "/x (" + c.label + " STAMP).txt", "local edit"},
        };
        EXPECT_EQ(tree_snapshot(root.path(), TreeValue::content), expect) << c.label;
    }
}

// No thread to be had: the executor does the work on the calling thread
// instead of ending the process.
TEST(ExecutorE2E, ActionsRunOnTheCallingThreadWhenNoThreadCanBeStarted) {
    TestDir root;
    std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    Plan plan;
    for (const auto& n : names) {
        root.write(n, n);
        plan.push_back({ActionKind::delete_local, n, std::monostate{}});
    }
    // Removing a file needs write access to its folder, not to the file itself.
    fs::permissions(root.path(), fs::perms::all);
    bool ok = run_without_new_threads(root.path(), [&] {
        // No server is running for this test; the plan holds local deletions only, which need
        // none.
        Api api(json{{"server", "http://127.0.0.1:9"}, {"token", "t"}});
        FileMap state;
        ExecutorOptions opt;
        opt.quiet = true;
        // Asks for four workers, so that threads would normally be wanted for these four actions.
        opt.workers = 4;
        auto r = apply_actions(api, root.path(), plan, state, "alpha", opt);
        return r.counts["delete_local"] == 4 && r.failed.empty();
    });
    EXPECT_TRUE(ok);
    for (const auto& n : names) EXPECT_FALSE(fs::exists(root.path() / n)) << n;
}
