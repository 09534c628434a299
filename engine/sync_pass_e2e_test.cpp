// Whole sync passes (in this process) against the reference server, and
// against an in-test stub for answers the reference server never gives.
#include "engine/sync_pass.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/errors.h"
#include "base/json_file.h"
#include "engine/download_failures.h"
#include "engine/http_test_stub.h"
#include "engine/journal.h"
#include "engine/paths.h"
#include "engine/root_dir.h"
#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/test_dir.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

namespace {

// Maps each relative path to the file's bytes, so comparing two results checks names and contents
// together. Looking up a missing name with operator[] gives an empty string, which fails a
// comparison with the non-empty text the tests expect. Names that hold a time are looked up with
// the literal STAMP in its place.
std::map<std::string, std::string> files_of(const fs::path& root) { return tree_snapshot(root, TreeValue::content); }

// One computer: a sync root linked to the server with its own device token.
struct Device {
    // Must be declared before store: members are initialised in declaration order and the store is
    // built from this folder's path. Destruction runs the other way round, so the store goes
    // before its folder.
    TestDir dir;
    Store store;
    Device(const std::string& url, const std::string& token, const json& extra = json::object())
        : store(dir.path().string()) {
        json conf = {{"server", url}, {"token", token}};
        // Merged over the two defaults, so a key in extra replaces one of the same name. The
        // result is saved at once because do_sync takes no address or token of its own; it gets
        // the store.
        conf.update(extra);
        store.save_conf(conf);
    }
    // A null clock means the system clock. Tests that step through a retry window pass a
    // FakeClock, which has to live until the call returns.
    Plan sync(const Clock* clock = nullptr) {
        SyncOptions o;
        o.clock = clock;
        return sync_with(o);
    }
    // Takes the options by value, so forcing quiet leaves the caller's copy as it was and the same
    // object can serve several passes. Exceptions from do_sync go straight through, which the
    // tests for refused manifests depend on.
    Plan sync_with(SyncOptions o) {
        o.quiet = true;
        return do_sync(store, o);
    }
    fs::path path(const std::string& rel) const { return dir.path() / rel; }
    void write(const std::string& rel, const std::string& body) const { dir.write(rel, body); }
    std::string read(const std::string& rel) const { return dir.read(rel); }
};

// Every device linked here belongs to the same ordinary user, so such devices share one account,
// and a grant made to USER_EMAIL applies to each of them. Tests that need full rights use the
// server's admin token instead.
std::string new_device_token(const DevServer& s, const std::string& machine) {
    return s.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, machine);
}

// An address on 127.0.0.1 where nothing listens: connections are refused.
std::string refused_url() { return "http://127.0.0.1:" + std::to_string(refused_loopback_port()); }

// Matches on kind and exact path, ignoring the action's other properties. A test that cares about
// one of those, such as moved(), has to walk the plan itself.
bool has_kind(const Plan& plan, ActionKind kind, const std::string& path) {
    for (const auto& a : plan) {
        if (a.kind == kind && a.path == path) return true;
    }
    return false;
}

// Keeps the order load_events returns. An event without a message still adds an empty string, so
// the size of the result is the number of events at that level.
std::vector<std::string> event_messages(const Store& s, const std::string& level) {
    std::vector<std::string> out;
    for (const auto& e : load_events(s)) {
        if (e.value("level", "") == level) out.push_back(e.value("message", ""));
    }
    return out;
}

}  // namespace

TEST(SyncPassE2E, TwoDevicesConvergeAfterEditsOnBothSides) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    Device b(server.url(), new_device_token(server, "pc-b"));
    a.write("Team/plan.txt", "v1");
    a.write("Team/Sub/deep.bin", "deep");
    a.sync();
    b.sync();
    EXPECT_EQ(files_of(b.dir.path()), files_of(a.dir.path()));

    // Three different changes before anyone syncs again: an edit on a, a new file on b and a
    // deletion on b. None touches a path the other side changed, so no conflict is expected.
    a.write("Team/plan.txt", "v2 from a");
    b.write("Team/notes.txt", "from b");
    fs::remove(b.path("Team/Sub/deep.bin"));
    // The order matters. The first pass of a uploads v2, b's pass then fetches it and sends its
    // own new file and deletion, and a needs a second pass to receive those two.
    a.sync();
    b.sync();
    a.sync();
    EXPECT_EQ(files_of(a.dir.path()), files_of(b.dir.path()));
    EXPECT_EQ(b.read("Team/plan.txt"), "v2 from a");
    EXPECT_FALSE(fs::exists(a.path("Team/Sub/deep.bin")));
    for (Device* d : {&a, &b}) {
        SyncStatus st = sync_status(d->store);
        EXPECT_EQ(st.state, "idle");
        EXPECT_TRUE(st.last_ok) << st.last_err;
        // One more pass on each device must plan nothing. That shows the base records agree with
        // both sides, which equal file trees alone would not prove.
        EXPECT_TRUE(d->sync().empty());
    }
}

TEST(SyncPassE2E, ConflictKeepsBothVersionsAndTheCopyIsUploadedNextPass) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    Device b(server.url(), new_device_token(server, "pc-b"));
    a.write("Team/doc.txt", "base");
    a.sync();
    b.sync();
    // Both devices now differ from the common base. Since a syncs first, its edit becomes the
    // server's version and b is the one that finds the conflict.
    a.write("Team/doc.txt", "edit on a");
    b.write("Team/doc.txt", "edit on b");
    a.sync();
    Plan plan = b.sync();
    EXPECT_TRUE(has_kind(plan, ActionKind::conflict, "Team/doc.txt"));
    auto files = files_of(b.dir.path());
    // The server's version takes the original name and the local edit moves to the copy, so
    // neither text is lost.
    EXPECT_EQ(files["Team/doc.txt"], "edit on a");
    std::string copy = "Team/doc (conflict from " + host_name() + " STAMP).txt";
    EXPECT_EQ(files[copy], "edit on b");
    b.sync();  // the copy is an ordinary new file now
    a.sync();
    EXPECT_EQ(files_of(a.dir.path())[copy], "edit on b");
}

// The state a pass killed after an upload's answer leaves: the file equal on
// both sides, no base record. The next pass takes it as synced, so the
// following edit is a plain upload, not a conflict copy.
TEST(SyncPassE2E, FileEqualOnBothSidesWithoutABaseRecordIsTakenAsSynced) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    Device b(server.url(), new_device_token(server, "pc-b"));
    a.write("Team/doc.txt", "same bytes");
    a.sync();
    b.write("Team/doc.txt", "same bytes");  // there before b's first pass
    // An empty plan means the file was neither downloaded nor uploaded, although this device had
    // no base record for it when the pass began.
    EXPECT_TRUE(b.sync().empty());
    EXPECT_EQ(sync_status(b.store).last_ok, true);
    b.write("Team/doc.txt", "edit on b");
    // Only b has changed since the matching pass. Had that pass left no base record, this edit and
    // the server's text would be two differing versions with no known ancestor.
    Plan plan = b.sync();
    EXPECT_TRUE(has_kind(plan, ActionKind::upload, "Team/doc.txt"));
    a.sync();
    EXPECT_EQ(files_of(a.dir.path()), (std::map<std::string, std::string>{{"Team/doc.txt", "edit on b"}}));
    EXPECT_EQ(files_of(b.dir.path()), files_of(a.dir.path()));
}

TEST(SyncPassE2E, MoveDeletesTheOldPathAsMovedAndUploadsTheNewOne) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    a.write("Team/old/report.pdf", "report bytes");
    a.sync();
    // The rename needs its target folder to exist already. Moving the file keeps its bytes, so the
    // new path has the same content as the one that vanished.
    fs::create_directories(a.path("Team/new"));
    fs::rename(a.path("Team/old/report.pdf"), a.path("Team/new/report.pdf"));
    Plan plan = a.sync();
    // Starts false, so the test fails both when the old path has no delete_remote action and when
    // that action is not marked as a move.
    bool moved = false;
    for (const auto& act : plan) {
        if (act.kind == ActionKind::delete_remote && act.path == "Team/old/report.pdf") moved = act.moved();
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(has_kind(plan, ActionKind::upload, "Team/new/report.pdf"));
}

TEST(SyncPassE2E, ReadOnlyAreaRestoresTheServerVersionAndKeepsTheEditAside) {
    DevServer server;
    Device admin(server.url(), server.admin_token());
    admin.write("Finance/budget.xlsx", "official numbers");
    admin.sync();
    // Granted before the user's device is linked, so its first pass already runs with read-only
    // rights and brings down the official file as the base for the edit below.
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Finance", "--level", "ro"});
    Device user(server.url(), new_device_token(server, "pc-u"));
    user.sync();
    user.write("Finance/budget.xlsx", "my private edit");
    // One pass does both halves: it sets the edit aside under the local copy name and puts the
    // server's text back under the original name.
    user.sync();
    auto files = files_of(user.dir.path());
    EXPECT_EQ(files["Finance/budget.xlsx"], "official numbers");
    EXPECT_EQ(files["Finance/budget (local copy STAMP).xlsx"], "my private edit");
    admin.sync();
    EXPECT_EQ(admin.read("Finance/budget.xlsx"), "official numbers");  // nothing reached the server
}

TEST(SyncPassE2E, InvisibleFolderIsLeftAlone) {
    DevServer server;
    Device admin(server.url(), server.admin_token());
    admin.write("HR/salaries.csv", "secret");
    admin.sync();
    // With level none the user must neither receive what the folder holds on the server nor lose a
    // local file of the same folder. The pass still ends as a success, as the last check shows.
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "HR", "--level", "none"});
    Device user(server.url(), new_device_token(server, "pc-u"));
    user.write("HR/mine.txt", "local only");
    user.sync();
    EXPECT_FALSE(fs::exists(user.path("HR/salaries.csv")));
    EXPECT_EQ(user.read("HR/mine.txt"), "local only");
    EXPECT_TRUE(sync_status(user.store).last_ok);
}

TEST(SyncPassE2E, OnlineOnlyFreesSpaceOnlyForFilesTheServerHoldsIdentically) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    a.write("Team/Archive/same.txt", "same");
    a.write("Team/Archive/edited.txt", "v1");
    a.sync();
    // The edit is made after the upload and no pass runs before the pin, so the next pass meets
    // one file equal to the server's and one that differs. The differing bytes exist nowhere else,
    // so that file has to stay.
    a.write("Team/Archive/edited.txt", "edited, not uploaded yet");
    server.admin({"pin", "--path", "Team/Archive"});
    a.sync();
    EXPECT_FALSE(fs::exists(a.path("Team/Archive/same.txt")));
    EXPECT_EQ(a.read("Team/Archive/edited.txt"), "edited, not uploaded yet");
    EXPECT_FALSE(a.store.load_conf().contains("online_only")) << "server pins are never saved";
}

TEST(SyncPassE2E, FailoverToAnAlternateAndAdoptionOfTheCanonicalAddress) {
    DevServer server;
    std::string dead_url = refused_url();
    // The configured address refuses connections, so the pass can work only through the alternate.
    // The alternate is given with a trailing slash, and the address saved afterwards is expected
    // without it.
    Device a(dead_url, new_device_token(server, "pc-a"), json{{"server_alts", {server.url() + "/"}}});
    a.sync();
    json conf = a.store.load_conf();
    EXPECT_EQ(conf["server"], server.url());
    EXPECT_EQ(conf["server_alts"], json::array()) << "a server that advertises no alternates clears the list";

    // The same server and port under another host name. The address differs as text but still
    // answers, so the test can tell adopting the canonical address from keeping the old one.
    std::string canonical = "http://localhost:" + std::to_string(server.port());
    server.admin({"set-urls", "--canonical", canonical, "--alt", server.url()});
    a.sync();
    conf = a.store.load_conf();
    EXPECT_EQ(conf["server"], canonical);
    EXPECT_EQ(conf["server_alts"], json({server.url()}));

    // The advertised canonical address is now the refused one. Saving it without trying it first
    // would replace a working address with a dead one.
    server.admin({"set-urls", "--canonical", dead_url});
    a.sync();
    EXPECT_EQ(a.store.load_conf()["server"], canonical) << "a canonical address that does not answer is not taken";
}

namespace {

// A server with canned answers: an administrator's ping, a manifest and file
// bodies set by the test, journal uploads accepted.
struct StubServer {
    HttpTestStub stub;
    // Guards the fields that handlers use, since requests are served on other threads than the
    // test's. The handlers for the manifest, files, uploads and deletions hold it for their whole
    // run.
    std::mutex mutex;
    std::string manifest = R"({"files":[],"folders":[],"max_rev":0})";
    int file_status = 200;
    int manifest_status = 200;
    std::map<std::string, std::string> bodies;
    int file_requests = 0;
    json upload_extra = json::object();  // fields added to every upload's answer
    // Each entry is the method and the path, such as "PUT a.txt". Folder creation and journal
    // uploads are answered without being listed, so an empty list means no file was uploaded or
    // deleted, not that no request came.
    std::vector<std::string> changes;    // uploads and deletions asked for

    StubServer() {
        stub.server.Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"username":"stub","is_admin":true,"permissions":{"*":"rw"}})", "application/json");
        });
        stub.server.Get("/api/v1/manifest", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            // One status field switches between the canned manifest and an error body, so a test
            // can make the server fail after the ping has succeeded.
            res.status = manifest_status;
            res.set_content(manifest_status == 200 ? manifest : "{\"detail\":\"database locked\"}", "application/json");
        });
        stub.server.Get("/api/v1/file", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted before the status is chosen, so failed requests count too. The
            // stuck-download test relies on this to tell a skipped file from one that was asked
            // for and failed.
            ++file_requests;
            res.status = file_status;
            // A path without a set body is answered with status 200 and no bytes, because
            // operator[] creates an empty entry.
            res.set_content(file_status == 200 ? bodies[req.get_param_value("path")] : "{\"detail\":\"storage broken\"}",
                            "application/octet-stream");
        });
        stub.server.Put("/api/v1/file", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back(req.method + " " + req.get_param_value("path"));
            json answer = upload_extra;
            // Set after the extra fields are copied, so upload_extra cannot replace it. The hash
            // is taken from the bytes received, as a server that stored them would report.
            answer["sha256"] = sha256_hex(req.body);
            res.set_content(answer.dump(), "application/json");
        });
        stub.server.Post("/api/v1/logs", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        stub.server.Put("/api/v1/folder", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        stub.server.Delete("/api/v1/file", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            // The deletion is noted and then refused with 500, so an unwanted one shows up in
            // changes.
            changes.push_back(req.method + " " + req.get_param_value("path"));
            res.status = 500;
            res.set_content("{\"detail\":\"not in this test\"}", "application/json");
        });
        // Called last, once all the handlers are registered, so no request can arrive before its
        // route exists.
        stub.start();
    }
    void set_manifest(const std::string& m) {
        // Uses the same mutex as the manifest handler, so a request sees either the old text or
        // the new one, not a half-assigned string.
        std::lock_guard<std::mutex> lock(mutex);
        manifest = m;
    }
};

// The hash and size come from body, so a download matches the entry only if bodies holds the same
// text for that path. Tests for changed content pass a different body, and where wanted a higher
// rev.
std::string entry_json(const std::string& path, const std::string& body, int rev = 1) {
    return json({{"path", path}, {"sha256", sha256_hex(body)}, {"size", body.size()}, {"mtime", 1700000000.5},
                 {"deleted", false}, {"rev", rev}})
        .dump();
}

}  // namespace

TEST(SyncPassE2E, IncompleteManifestIsRefusedAndRecordedOnTheThirdFailure) {
    StubServer stub;
    // No files and no tombstones, yet max_rev is 12: something was stored on this server once, but
    // the list accounts for none of it.
    stub.set_manifest(R"({"files":[],"folders":[],"max_rev":12})");
    Device d(stub.stub.url(), "token");
    d.write("a.txt", "1");
    d.write("b.txt", "2");
    d.write("c.txt", "3");
    // Synced earlier: the list lacks paths this computer has base records for.
    SyncState earlier = d.store.load_state();
    // These base records are what make the list suspicious. Taken at its word, it would mean that
    // three synced files had been deleted on the server, and the local ones would have to go.
    for (const char* p : {"a.txt", "b.txt", "c.txt"}) earlier.files[p] = FileRecord{sha256_digest_of("x"), 1, 1};
    d.store.save_state(earlier);
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_THROW(d.sync(), IncompleteManifest);
        // Passes 1 and 2 add no error event and pass 3 adds the first, which agrees with
        // CONN_ERROR_THRESHOLD being 3. The status reports the failure from the first pass on, as
        // the next check shows.
        EXPECT_EQ(event_messages(d.store, "error").size(), pass < 3 ? 0u : 1u) << "pass " << pass;
        EXPECT_FALSE(sync_status(d.store).last_ok);
    }
    EXPECT_EQ(files_of(d.dir.path()).size(), 3u) << "nothing deleted";
    EXPECT_NE(event_messages(d.store, "error")[0].find("Couldn't get a complete file list"), std::string::npos);
    EXPECT_EQ(d.store.load_state().fail_count, 3);

    // The same list on a new, empty device is an emptied account: it passes.
    Device fresh(stub.stub.url(), "token");
    // This device has no base records, so the empty list leaves no tracked path unexplained.
    EXPECT_NO_THROW(fresh.sync());
    EXPECT_TRUE(sync_status(fresh.store).last_ok);
}

TEST(SyncPassE2E, AccountWhoseFilesWereAllDeletedKeepsOtherComputersSyncing) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    Device b(server.url(), new_device_token(server, "pc-b"));
    a.write("Team/plan.txt", "plan");
    a.write("Team/Sub/deep.bin", "deep");
    a.sync();
    b.sync();
    ASSERT_EQ(files_of(b.dir.path()).size(), 2u);

    // A deletes the folder that held every file: the server keeps tombstones only.
    fs::remove_all(a.path("Team"));
    // This pass turns the missing files into deletions on the server. Then b receives a list with
    // no live file, which it must tell apart from a list that is merely cut short.
    a.sync();
    EXPECT_NO_THROW(b.sync()) << "tombstones account for every path B tracks: the list is complete";
    EXPECT_TRUE(files_of(b.dir.path()).empty());
    EXPECT_TRUE(sync_status(b.store).last_ok) << sync_status(b.store).last_err;

    // The account has to stay usable after being emptied: b uploads into the folder that was
    // deleted, and a gets the file although it removed that folder itself.
    b.write("Team/fresh.txt", "new on b");
    b.sync();
    a.sync();
    EXPECT_EQ(a.read("Team/fresh.txt"), "new on b");

    // A computer linked to the emptied account with files of its own uploads them.
    Device c(server.url(), new_device_token(server, "pc-c"));
    c.write("Team/own.txt", "c's own");
    // Empties the account a second time, so that c's first pass meets a list with no live file
    // while c has a file of its own and no base records.
    fs::remove_all(a.path("Team"));
    a.sync();
    b.sync();
    EXPECT_NO_THROW(c.sync());
    a.sync();
    EXPECT_EQ(a.read("Team/own.txt"), "c's own");
}

TEST(SyncPassE2E, UploadAnswerWithAConflictFlagOfAnyTypeCompletesThePass) {
    // Covers numbers, strings, null and an array, both empty and non-empty. Converting any of
    // these directly to bool throws in nlohmann::json, which would end the pass after the server
    // had already stored the file.
    for (const json& flag : {json(1), json("yes"), json(0), json(""), json(nullptr), json::array()}) {
        StubServer stub;
        stub.upload_extra = {{"conflict", flag}};
        Device d(stub.stub.url(), "token");
        d.write("a.txt", "mine");
        EXPECT_NO_THROW(d.sync()) << flag.dump();
        SyncState after = d.store.load_state();
        // The upload must leave a base record with the hash of the local bytes whatever the flag's
        // type or value. Without it the next pass would not know that the file is synced.
        ASSERT_EQ(after.files.count("a.txt"), 1u) << flag.dump();
        EXPECT_EQ(after.files.at("a.txt").sha256.hex(), sha256_hex("mine")) << flag.dump();
    }
}

TEST(SyncPassE2E, DownloadThatKeepsFailingIsSkippedThenRetried) {
    StubServer stub;
    stub.file_status = 500;
    stub.set_manifest(R"({"files":[)" + entry_json("broken.bin", "H1") + R"(],"folders":[],"max_rev":1})");
    Device d(stub.stub.url(), "token");
    FakeClock clock(1'700'000'000);
    // Each pass makes one failing request and does not throw: a failed download is recorded
    // against its file and the pass goes on. The clock moves 60 seconds between tries.
    for (int i = 0; i < MAX_DL_FAILS; ++i) {
        d.sync(&clock);
        clock.advance(60);
    }
    EXPECT_EQ(stub.file_requests, MAX_DL_FAILS);
    // The failure limit is reached and the retry window is still open, so the file is left out of
    // the plan altogether. The status still has to mention it, or an empty plan would look like a
    // folder in sync.
    Plan skipped = d.sync(&clock);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(stub.file_requests, MAX_DL_FAILS) << "skipped, not asked again";
    EXPECT_NE(sync_status(d.store).last_err.find("1 file the server cannot provide"), std::string::npos);

    // One second more than the window, so the last failure lies outside it however the boundary
    // itself is treated.
    clock.advance(DL_RETRY_AFTER + 1);
    d.sync(&clock);
    EXPECT_EQ(stub.file_requests, MAX_DL_FAILS + 1) << "retried after the window";

    // The entry now has another hash and the clock has not moved since the last failure. If
    // failures were counted by path alone, this pass would have to wait for the window to pass.
    stub.set_manifest(R"({"files":[)" + entry_json("broken.bin", "H2") + R"(],"folders":[],"max_rev":2})");
    stub.file_status = 200;
    stub.bodies["broken.bin"] = "H2";
    d.sync(&clock);
    EXPECT_EQ(d.read("broken.bin"), "H2") << "a new hash is tried at once";
    EXPECT_TRUE(sync_status(d.store).last_ok);
}

TEST(SyncPassE2E, BadManifestsEndInAPlainLineAndLoseNothing) {
    struct Case {
        const char* what;
        std::string manifest;
        const char* line_starts;
    } cases[] = {
        {"not JSON", "<html>maintenance</html>", nullptr},
        {"entry without sha256", R"({"files":[{"path":"x.txt","deleted":false}],"max_rev":3})",
         "Couldn't get a complete file list"},
        {"entry without path", R"({"files":[{"sha256":"ab","deleted":false}],"max_rev":3})",
         "Couldn't get a complete file list"},
    };
    for (const auto& c : cases) {
        StubServer stub;
        stub.set_manifest(c.manifest);
        Device d(stub.stub.url(), "token");
        d.write("keep.txt", "mine");
        SyncState before;
        // The record matches the local file: four bytes with the hash of "mine". The file
        // therefore looks unchanged since the last sync, which is the situation in which its
        // absence from the server's list could lead to a local deletion.
        before.files["keep.txt"] = {sha256_digest_of("mine"), 4, 1.0};
        d.store.save_state(before);
        // Runs as many passes as the threshold, because a failure of this sort may reach the
        // journal only on the third in a row. A single pass would not be enough for the error
        // event checked below.
        for (int i = 0; i < CONN_ERROR_THRESHOLD; ++i) EXPECT_ANY_THROW(d.sync()) << c.what;
        EXPECT_EQ(d.read("keep.txt"), "mine") << c.what;
        SyncState after = d.store.load_state();
        EXPECT_EQ(after.last_ok, false) << c.what;
        ASSERT_TRUE(after.last_err.has_value()) << c.what;
        if (c.line_starts) {
            // rfind with position 0 can match only at the very start, so a result of 0 means the
            // message begins with the expected text.
            EXPECT_EQ(after.last_err->rfind(c.line_starts, 0), 0u) << c.what << ": " << *after.last_err;
        }
        EXPECT_FALSE(event_messages(d.store, "error").empty()) << c.what;
        EXPECT_EQ(after.files.count("keep.txt"), 1u) << c.what;
    }
}

TEST(SyncPassE2E, UnsafeServerPathsAreLeftOut) {
    StubServer stub;
    stub.set_manifest(R"({"files":[)" + entry_json("../escape.txt", "x") + "," + entry_json("/etc/passwd", "x") + "," +
                      entry_json("ok/fine.txt", "fine") + R"(],"folders":["../up","ok"],"max_rev":3})");
    stub.bodies["ok/fine.txt"] = "fine";
    // The stub would serve matching bytes for the escaping path too. If the file is absent outside
    // the root, that is because the path was refused and not because the download failed.
    stub.bodies["../escape.txt"] = "x";
    TestDir outer;
    Device d(stub.stub.url(), "token");
    d.sync();
    EXPECT_EQ(d.read("ok/fine.txt"), "fine");
    EXPECT_FALSE(fs::exists(d.dir.path().parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(d.dir.path().parent_path() / "up"));
    // Exactly one file arrived, so neither rejected path was stored inside the root under some
    // altered name.
    EXPECT_EQ(files_of(d.dir.path()).size(), 1u);
}

TEST(SyncPassE2E, ServerErrorMidPassIsSurfacedAndDeletesNothing) {
    StubServer stub;
    stub.manifest_status = 500;
    Device d(stub.stub.url(), "token");
    d.write("keep.txt", "mine");
    SyncState before;
    before.files["keep.txt"] = {sha256_digest_of("mine"), 4, 1.0};
    d.store.save_state(before);
    EXPECT_THROW(d.sync(), HttpStatusError);
    SyncState after = d.store.load_state();
    EXPECT_EQ(after.last_ok, false);
    EXPECT_EQ(after.last_err.value_or("").rfind("Sync problem: 500", 0), 0u) << after.last_err.value_or("");
    // A single pass is enough here, unlike the incomplete list, which is journalled on the third
    // failure in a row. The server did answer, so waiting for the threshold would only hide the
    // problem.
    EXPECT_EQ(event_messages(d.store, "error").size(), 1u) << "not a connection problem: surfaced at once";
    EXPECT_EQ(d.read("keep.txt"), "mine");
    EXPECT_EQ(after.files.count("keep.txt"), 1u);
}

// Folders in the root that are links: nothing the server holds is written
// through them, nothing behind them is deleted, the server keeps its files,
// and the pass says which paths are not in sync.
TEST(SyncPassE2E, NothingIsWrittenThroughALinkedFolderAndTheServerKeepsItsFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> real_folders;  // made in the root first
        // relpath -> target ("" for the outside folder)
        std::vector<std::pair<std::string, std::string>> links;
        std::vector<std::string> server_files, server_folders;
        std::string watched;  // a folder (below the test folder) that must stay empty
    };
    const Case cases[] = {
        {"a folder linked to one outside the root", {}, {{"Docs", ""}}, {"Docs/x.txt"}, {"Docs/newdir"},
         "outside"},
        {"a folder linked to another in the root", {"Docs"}, {{"sub/linkdir", "../Docs"}}, {"sub/linkdir/y.txt"},
         {}, "root/Docs"},
    };
    for (const auto& c : cases) {
        DevServer server;
        Api admin(json{{"server", server.url()}, {"token", server.admin_token()}});
        TestDir scratch;
        // Uploaded through the API and not by a synced folder, so the server holds these paths
        // while this computer has no base record for them.
        for (const auto& f : c.server_files) admin.upload(f, scratch.write(f, "server's " + f));
        for (const auto& f : c.server_folders) admin.make_folder(f);

        TestDir place;
        fs::create_directories(place.path() / "outside");
        fs::create_directories(place.path() / "root");
        Store store((place.path() / "root").string());
        store.save_conf({{"server", server.url()}, {"token", new_device_token(server, "pc")}});
        for (const auto& f : c.real_folders) fs::create_directories(store.root() / f);
        for (const auto& [rel, target] : c.links) {
            fs::create_directories((store.root() / rel).parent_path());
            fs::create_directory_symlink(target.empty() ? place.path() / "outside" : fs::path(target),
                                         store.root() / rel);
        }
        SyncOptions o;
        o.quiet = true;
        // The second pass matters: had the first one recorded the files as synced, the second
        // would find them missing behind the link and delete them on the server.
        for (int pass = 0; pass < 2; ++pass) do_sync(store, o);

        EXPECT_TRUE(place.list(c.watched).empty()) << c.what;
        for (const auto& f : c.server_files) {
            bool live = false;
            // The manifest also lists deleted files as tombstones, so finding the path is not
            // enough; the entry must be live.
            for (const auto& e : admin.manifest_records().files) live = live || (e.path == f && !e.deleted);
            EXPECT_TRUE(live) << c.what << ": " << f;
        }
        // The pass plans nothing through the link and names it.
        SyncStatus st = sync_status(store);
        EXPECT_FALSE(st.last_ok) << c.what;
        // Builds the expected text from the link's own path, so the status has to name the linked
        // folder itself.
        const std::string named = c.links.front().first + " (folder is a link to another place)";
        EXPECT_NE(st.last_err.find(named), std::string::npos) << c.what << ": " << st.last_err;
    }
}

// A proxy's login page instead of the file: the download fails, the good
// copy stays, no base record is made, and nothing is uploaded over it.
TEST(SyncPassE2E, ADownloadThatDoesNotMatchTheFileListReplacesNothing) {
    StubServer stub;
    stub.bodies["doc.txt"] = "good v1";
    stub.set_manifest(R"({"files":[)" + entry_json("doc.txt", "good v1") + R"(],"folders":[],"max_rev":1})");
    Device d(stub.stub.url(), "token");
    d.sync();
    ASSERT_EQ(d.read("doc.txt"), "good v1");
    // Kept to compare after the failed downloads. The record must go on describing "good v1",
    // since those are the bytes on disk.
    const FileRecord base = d.store.load_state().files.at("doc.txt");

    stub.set_manifest(R"({"files":[)" + entry_json("doc.txt", "good v2", 2) + R"(],"folders":[],"max_rev":2})");
    {
        std::lock_guard<std::mutex> lock(stub.mutex);
        // Sent with status 200, so only comparing the bytes with the list's hash or size can
        // reveal that this is not the file.
        stub.bodies["doc.txt"] = "<html><body>Please log in to continue</body></html>";
    }
    for (int pass = 1; pass <= 2; ++pass) {
        Plan plan = d.sync();
        // Still planned on the second pass: the base record was not moved forward, so the server's
        // version goes on looking newer than the local one.
        EXPECT_TRUE(has_kind(plan, ActionKind::download, "doc.txt")) << "pass " << pass;
        EXPECT_EQ(d.read("doc.txt"), "good v1") << "pass " << pass;
        SyncState st = d.store.load_state();
        EXPECT_EQ(st.files.at("doc.txt"), base) << "pass " << pass;
        EXPECT_TRUE(st.dl_fails.contains("doc.txt")) << "counted towards the stuck-download rule";
        EXPECT_FALSE(sync_status(d.store).last_ok);
    }
    // Had the new hash been recorded as the base while the old bytes stayed, the next pass would
    // take "good v1" for a local edit and upload it over the newer version.
    EXPECT_EQ(stub.changes, std::vector<std::string>{}) << "nothing uploaded over the good copy";
    EXPECT_TRUE(stray_temporaries(d.dir.path()).empty());
}

// What a pass downloaded is flushed to disk before the state that records
// it is saved; a pass that downloads nothing does not flush.
TEST(SyncPassE2E, DownloadsAreFlushedBeforeTheirBaseRecordsAreSaved) {
    DevServer server;
    Device a(server.url(), new_device_token(server, "pc-a"));
    Device b(server.url(), new_device_token(server, "pc-b"));
    a.write("Team/plan.txt", "v1");
    a.sync();

    int flushes = 0;
    // Starts true, so the test also fails if the callback is never run.
    bool recorded_before_flush = true;
    SyncOptions o;
    o.flush = [&](const RootDir& root) {
        ++flushes;
        // Reads the saved state from within the pass. The file is already downloaded at this
        // moment, but its record must not be there yet: after a crash, a record without its file
        // would look like a local deletion.
        recorded_before_flush = b.store.load_state().files.count("Team/plan.txt") > 0;
        // Setting the callback replaces the default flush, so the test does the real one itself.
        flush_file_system(root.fd(), root.path().string());
    };
    b.sync_with(o);
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(recorded_before_flush);
    EXPECT_EQ(b.store.load_state().files.count("Team/plan.txt"), 1u);

    b.write("Team/notes.txt", "only an upload");
    // Uses the same options and counter again. This pass only sends a file, so the count has to
    // stay at 1.
    b.sync_with(o);
    EXPECT_EQ(flushes, 1) << "nothing downloaded, nothing flushed";
}

// Entries the scan never lists must not be downloaded (the next scan would
// miss them and delete them on the server), nor land in the state folder.
TEST(SyncPassE2E, ServerEntriesThisComputerNeverSyncsAreLeftAloneOnBothSides) {
    DevServer server;
    Api admin(json{{"server", server.url()}, {"token", server.admin_token()}});
    const std::vector<std::string> never_local = {
        "Thumbs.db", "a/~$x.docx", "b.tmp", ".lumvale/planted.txt", "x/.lumvale/y", "c/" + download_temp_name(),
    };
    TestDir scratch;
    for (const auto& rel : never_local) {
        // The same scratch file is rewritten for each upload. Its text begins with "server copy",
        // the marker searched for in the state folder further down.
        fs::path src = scratch.write("body", "server copy of " + rel);
        admin.upload(rel, src);
    }
    Device d(server.url(), server.admin_token());
    // A user's own file that merely starts like a download temporary.
    d.write(".lumvale-dl-notes.txt", "my notes");
    // The second pass is the one that would delete: a file downloaded by the first and then left
    // out by the scan would look as if the user had removed it.
    for (int pass = 0; pass < 2; ++pass) d.sync();

    std::set<std::string> on_server;
    for (const auto& e : admin.manifest_records().files) {
        // Tombstones are skipped, so a file that was deleted on the server fails the count below
        // even though its path is still in the manifest.
        if (e.live()) on_server.insert(e.path);
    }
    for (const auto& rel : never_local) {
        EXPECT_EQ(on_server.count(rel), 1u) << rel << " was deleted on the server";
        EXPECT_FALSE(fs::exists(d.path(rel))) << rel << " was downloaded";
    }
    EXPECT_FALSE(fs::exists(d.path("x/.lumvale"))) << "a state folder was made for the server";
    for (const auto& [rel, body] : tree_snapshot(d.store.dir(), TreeValue::content)) {
        EXPECT_EQ(body.find("server copy"), std::string::npos) << "written into the state folder: " << rel;
    }
    EXPECT_EQ(on_server.count(".lumvale-dl-notes.txt"), 1u) << "the user's file was not uploaded";
    EXPECT_EQ(d.read(".lumvale-dl-notes.txt"), "my notes");
    EXPECT_TRUE(sync_status(d.store).last_ok) << sync_status(d.store).last_err;
}

// A server that keeps one name in two Unicode forms: either would overwrite
// the other here, and the next pass would delete it on the server.
TEST(SyncPassE2E, UnicodeTwinsOnTheServerAreBothLeftAloneAndReported) {
    // The same visible name in two encodings: the composed form stores the accented letter as
    // bytes C3 A9, the decomposed one as a plain e followed by the combining accent CC 81.
    // Compared as bytes, they are two paths.
    const std::string nfc = "Docs/Caf\xc3\xa9.txt";
    const std::string nfd = "Docs/Cafe\xcc\x81.txt";
    struct Case {
        const char* what;
        bool synced_before;  // this computer holds the composed one with a base record
    } cases[] = {{"a fresh computer", false}, {"a computer that synced one of them before", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StubServer stub;
        stub.set_manifest(R"({"files":[)" + entry_json(nfc, "composed") + "," + entry_json(nfd, "decomposed") +
                          R"(],"folders":["Docs"],"max_rev":2})");
        stub.bodies[nfc] = "composed";
        stub.bodies[nfd] = "decomposed";
        Device d(stub.stub.url(), "token");
        if (c.synced_before) {
            // Here the disk and the record agree with the composed entry. The pass must neither
            // delete the file as a twin nor forget the record, although it now leaves the name
            // alone.
            d.write(nfc, "composed");
            SyncState before;
            before.files[nfc] = {sha256_digest_of("composed"), 8, 1.0};
            d.store.save_state(before);
        }
        for (int pass = 0; pass < 2; ++pass) d.sync();
        // Both bodies are available and match their hashes, so a count of zero shows that the
        // downloads were never attempted, not that they failed.
        EXPECT_EQ(stub.file_requests, 0) << "downloaded one spelling over the other";
        EXPECT_EQ(stub.changes, std::vector<std::string>{});
        if (c.synced_before) {
            EXPECT_EQ(d.read(nfc), "composed");
            EXPECT_EQ(d.store.load_state().files.count(nfc), 1u) << "base record dropped";
        }
        SyncStatus st = sync_status(d.store);
        EXPECT_FALSE(st.last_ok);
        EXPECT_NE(st.last_err.find(nfc + " (the server has several files with this name"), std::string::npos)
            << st.last_err;
    }
}

// A name holding a backslash cannot exist on other systems, and the server
// would read it as a folder path: it is never offered, never deleted, and
// counted with the files kept on this computer.
TEST(SyncPassE2E, LocalNameWithABackslashIsNeitherUploadedNorDeleted) {
    DevServer server;
    Device d(server.url(), server.admin_token());
    // The C++ escape yields a single backslash, so this is one file in the root called a\b.txt and
    // not a file b.txt in a folder a.
    d.write("a\\b.txt", "backslash");
    KeptLocalReport kept;
    SyncOptions o;
    o.kept_local = &kept;
    for (int pass = 0; pass < 2; ++pass) d.sync_with(o);
    EXPECT_EQ(d.read("a\\b.txt"), "backslash");
    Api admin(json{{"server", server.url()}, {"token", server.admin_token()}});
    EXPECT_EQ(admin.manifest_records().files.size(), 0u) << "something was uploaded";
    // The expected entry holds the cause, the number of files and the names to show. The file is
    // reported here, while the folder still counts as in sync.
    EXPECT_EQ(kept, (KeptLocalReport{{KeptLocalCause::unsyncable_name, 1, {"a\\b.txt"}}}));
    EXPECT_TRUE(sync_status(d.store).last_ok);
}

// Files the user's grants keep on this computer are reported by cause after
// a pass and by a dry pass alike, and do not make the folder look broken.
TEST(SyncPassE2E, FilesKeptOnThisComputerAreCountedByCause) {
    DevServer server;
    Device admin(server.url(), server.admin_token());
    admin.write("Docs/handbook.txt", "official");
    admin.sync();
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Docs", "--level", "ro"});
    server.admin({"grant", "--email", DevServer::USER_EMAIL, "--path", "Private", "--level", "none"});
    Device user(server.url(), new_device_token(server, "pc-u"));
    // Brings down the handbook before it is edited, so the change below is an edit of a known file
    // in a read-only folder and not just another new file.
    user.sync();
    user.write("Docs/mine.txt", "new in a read-only folder");
    user.write("Docs/handbook.txt", "my edit");  // set aside as a local copy
    user.write("Private/diary.txt", "no grant here");
    user.write("notes.txt", "loose in the root");
    user.write("Team/plan.txt", "uploads");

    KeptLocalReport after_pass;
    SyncOptions o;
    o.kept_local = &after_pass;
    user.sync_with(o);
    // The diary counts under no_access and the loose note under top_level, which lists no names.
    // In Docs the new file and the edited handbook make 2, listed once by their folder. The plan
    // in Team is uploaded, so it appears nowhere.
    const KeptLocalReport expected = {
        {KeptLocalCause::no_access, 1, {"Private"}},
        {KeptLocalCause::read_only, 2, {"Docs"}},
        {KeptLocalCause::top_level, 1, {}},
    };
    EXPECT_EQ(after_pass, expected);
    EXPECT_TRUE(sync_status(user.store).last_ok);

    // The next pass sees the local copy instead of the edit: still two files.
    KeptLocalReport dry;
    SyncOptions status;
    status.dry_run = true;
    status.kept_local = &dry;
    // The dry pass has nothing left to plan, yet it must give the same report, because the counts
    // describe what stays on this computer and not what one pass happened to do.
    EXPECT_TRUE(user.sync_with(status).empty());
    EXPECT_EQ(dry, expected);
    admin.sync();
    // The administrator's folder shows what really reached the server: the untouched handbook and
    // the one file the user was allowed to upload.
    EXPECT_EQ(files_of(admin.dir.path()),
              (std::map<std::string, std::string>{{"Docs/handbook.txt", "official"}, {"Team/plan.txt", "uploads"}}));
}
