/*
 * Drives the configuration, state, lock and transfer writers against real files, then checks both
 * what the readers return and what lies on disk. Tests that write make their own TestDir, and a
 * Store built on its path keeps its files in ".lumvale" there; raw text put in through TestDir
 * plays the part of damaged or older files. Checks that depend on time use a fixed `now` or a
 * FakeClock, so ages come out exact. The crash and lock tests fork, and the child ends by a signal
 * or _exit, so it does not run on into the remaining tests.
 */
#include "engine/store.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/json_file.h"
#include "engine/journal.h"
#include "engine/transfer_file.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/test_dir.h"
#include "tests/support/unprivileged.h"

namespace fs = std::filesystem;
using namespace lumvale;
using nlohmann::json;

TEST(Store, PathsAndTildeExpansion) {
    Store s("/srv/root/");
    EXPECT_EQ(s.root(), fs::path("/srv/root"));
    EXPECT_EQ(s.dir(), fs::path("/srv/root/.lumvale"));
    EXPECT_EQ(s.conf_path(), fs::path("/srv/root/.lumvale/config.json"));
    EXPECT_EQ(s.state_path(), fs::path("/srv/root/.lumvale/state.json"));
    // Set to a made-up folder so that a bare "~" has a known result. The "~name" cases take their
    // expected folder from the account database instead, which shows that they do not follow
    // $HOME.
    setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(Store("~/Lumenvale").root(), fs::path("/home/tester/Lumenvale"));
    // "~name" is that account's home folder, as a shell would have it.
    const struct passwd* me = ::getpwuid(::getuid());
    // getpwuid gives null for a user id without an account entry; the assertion ends the test
    // before the pointer is read.
    ASSERT_NE(me, nullptr);
    const std::string name = me->pw_name;
    const fs::path home = me->pw_dir;
    struct Case {
        std::string typed;
        fs::path root;
    } cases[] = {
        {"~", "/home/tester"},
        {"~" + name, home},
        {"~" + name + "/Lumenvale", home / "Lumenvale"},
        {"~no-such-account-here/x", fs::current_path() / "~no-such-account-here/x"},
    };
    // The account's home may be spelled with doubled slashes or dots, so the expected path is
    // normalised before comparing. The last case shows that an unknown account is no error: the
    // text stays a plain relative name below the current folder.
    for (const auto& c : cases) EXPECT_EQ(Store(c.typed).root(), c.root.lexically_normal()) << c.typed;
    EXPECT_FALSE(fs::exists("/srv/root/.lumvale"));  // construction touches nothing
}

TEST(Store, ConfIsOwnerOnlyIndentedAndKeepsUnknownKeys) {
    TestDir d;
    Store s(d.path().string());
    EXPECT_THROW(s.load_conf(), IoError);
    s.save_conf(json{{"server", "https://sync.example"}, {"token", "t0k"}, {"future_key", {1, 2}}});
    struct stat st {};
    ASSERT_EQ(::stat(s.conf_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The line break and two spaces before the key can only come from indented output, so this one
    // search covers the layout.
    EXPECT_NE(d.read(".lumvale/config.json").find("\n  \"server\""), std::string::npos);
    // Follows the load, change, save cycle callers use: the whole object goes back, so
    // "future_key" survives beside the added "server_alts".
    json conf = s.load_conf();
    conf["server_alts"] = {"https://alt.example"};
    s.save_conf(conf);
    EXPECT_EQ(s.load_conf()["future_key"], json({1, 2}));
    // The first text does not parse at all; the second is valid JSON but an array, so the object
    // check has to reject it.
    for (const char* bad : {"{not json", "[1,2]"}) {
        d.write(".lumvale/config.json", bad);
        EXPECT_THROW(s.load_conf(), BadJson) << bad;
    }
}

TEST(Store, StateDefaultsWhenMissingOrMalformed) {
    TestDir d;
    Store s(d.path().string());
    for (const char* text : {"", "{broken", "[]", "42"}) {
        // The empty string skips the write, so the first round sees no state.json at all. The
        // later rounds each replace the file: one that does not parse, then an array and a number,
        // which parse but are not objects.
        if (*text) d.write(".lumvale/state.json", text);
        SyncState st = s.load_state();
        EXPECT_TRUE(st.files.empty()) << text;
        EXPECT_EQ(st.last_rev, 0) << text;
    }
}

TEST(Store, StateRoundTripsEveryKeyAndKeepsUnknownOnes) {
    TestDir d;
    Store s(d.path().string());
    SyncState st;
    // The name mixes two-byte letters with a character beyond 16 bits, which JSON escapes as a
    // surrogate pair, and the time has a fraction; both must come back exactly.
    st.files["Docs/Grüße 😀.txt"] = {*Sha256Digest::from_hex(std::string(64, 'a')), 12, 1700000000.123456};
    st.files["a.txt"] = {*Sha256Digest::from_hex("0123456789abcdef" + std::string(48, 'f')), 0, 1700000001.0};
    st.files["unknown.txt"] = {Sha256Digest(), 5, 1700000001.0};  // content not known: written as ""
    st.last_rev = 42;
    st.folders = {"Docs", "Docs/sub"};
    // The two entries have different shapes, an object and a bare count. Both must come back as
    // they were, without one being turned into the other.
    st.dl_fails = json{{"x.bin", {{"n", 2}, {"sha", nullptr}, {"ts", 5.5}}}, {"old.bin", 3}};
    st.sync_active = 0;
    st.last_sync_ts = 1700000002.5;
    st.last_ok = false;
    st.last_err = "Server unreachable";
    st.last_err_ts = 1700000003.0;
    st.err_logged = true;
    st.fail_count = 4;
    st.extra = json{{"added_later", {{"x", 1}}}};
    s.save_state(st);
    std::string text = d.read(".lumvale/state.json");
    // The loop variable has to be unsigned: where plain char is signed, bytes from 0x80 up would
    // be negative and pass the comparison.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII must be escaped";
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    SyncState back = s.load_state();
    EXPECT_EQ(back.files, st.files);
    EXPECT_EQ(back.last_rev, 42);
    EXPECT_EQ(back.folders, st.folders);
    EXPECT_EQ(back.dl_fails, st.dl_fails);
    EXPECT_EQ(back.last_sync_ts, st.last_sync_ts);
    EXPECT_EQ(back.last_ok, st.last_ok);
    EXPECT_EQ(back.last_err, st.last_err);
    EXPECT_EQ(back.last_err_ts, st.last_err_ts);
    EXPECT_EQ(back.err_logged, st.err_logged);
    EXPECT_EQ(back.fail_count, st.fail_count);
    EXPECT_EQ(back.extra, st.extra);
    // The writer's output is ordinary JSON for any other reader.
    json j = json::parse(text);
    // The time saved here is the whole number 1700000001.0. Written without its decimal point it
    // would parse as an integer, and this check would fail.
    EXPECT_TRUE(j["files"]["a.txt"]["mtime"].is_number_float());
    // Hashes are written as the 64 lowercase hex digits they were read as.
    EXPECT_EQ(j["files"]["a.txt"]["sha256"], "0123456789abcdef" + std::string(48, 'f'));
    EXPECT_EQ(j["files"]["unknown.txt"]["sha256"], "");
}

TEST(Store, StateDropsOnlyMalformedBaseRecords) {
    TestDir d;
    Store s(d.path().string());
    std::string sha(64, 'c');
    // `size` is raw JSON text, not a number, so a case can pass a quoted "3", a fraction, or a
    // value far beyond 64 bits.
    auto rec = [](const std::string& hash, const std::string& size) {
        return "{\"sha256\":\"" + hash + "\",\"size\":" + size + ",\"mtime\":1.0}";
    };
    // Eleven records go in and two stay: "good", whose mtime is an integer and is still accepted,
    // and "unknown", whose hash is empty. A missing hash is not the same as an empty one, so
    // "no_sha" is dropped. "last_rev" after the bad records must still be read.
    d.write(".lumvale/state.json",
            "{\"files\":{\"good\":{\"sha256\":\"" + sha + "\",\"size\":3,\"mtime\":1700000000},"
            "\"no_sha\":{\"size\":3,\"mtime\":1.0},\"bad_size\":" + rec(sha, "\"3\"") + "," +
            "\"not_obj\":5,\"huge_size\":" + rec(sha, "1.5e300") + ",\"split_size\":" + rec(sha, "2.5") + "," +
            // A hash must be 64 lowercase hex digits, or "" for unknown content.
            "\"short_sha\":" + rec("x", "3") + ",\"long_sha\":" + rec(sha + "c", "3") + "," +
            "\"upper_sha\":" + rec(std::string(64, 'C'), "3") + ",\"not_hex\":" + rec(std::string(64, 'g'), "3") +
            ",\"unknown\":" + rec("", "3") + "},\"last_rev\":9}");
    SyncState st = s.load_state();
    // Checked before the lookups below because operator[] would add a default record for a missing
    // name instead of failing.
    ASSERT_EQ(st.files.size(), 2u);
    EXPECT_EQ(st.files["good"], (FileRecord{*Sha256Digest::from_hex(sha), 3, 1700000000.0}));
    EXPECT_EQ(st.files["unknown"], (FileRecord{Sha256Digest(), 3, 1.0}));
    EXPECT_EQ(st.last_rev, 9);
}

namespace {
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind(".state-", 0) == 0) out.push_back(n);
    }
    return out;
}
}  // namespace

TEST(Store, FailedRenameRemovesTheTemporaryAndReportsTheError) {
    TestDir d;
    Store s(d.path().string());
    // A file cannot be renamed over a folder, so the save fails at its last step, when the
    // temporary already exists. Unlike a permission change, this also stops a root user.
    d.write(".lumvale/state.json/blocker", "x");  // a folder where the file should go
    EXPECT_THROW(s.save_state(SyncState{}), IoError);
    EXPECT_TRUE(temporaries(s.dir()).empty());
}

TEST(Store, CrashBetweenWriteAndRenameKeepsPreviousState) {
    TestDir d;
    Store s(d.path().string());
    SyncState st;
    st.last_rev = 7;
    st.files["a"] = {*Sha256Digest::from_hex(std::string(64, 'a')), 1, 1.5};
    s.save_state(st);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The hook is set in the child's memory alone, so the parent's writer is unchanged.
        // SIGKILL cannot be caught and runs no cleanup, which matches a real crash; a temporary
        // left this way is removed by the next pass that is not a dry run.
        set_atomic_write_before_rename_hook([](const fs::path&) { ::kill(::getpid(), SIGKILL); });
        SyncState next;
        next.last_rev = 8;
        s.save_state(next);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Proves the child died at the hook. Had the save gone through, the child would have exited
    // with 0 and the checks below would say nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(status));
    SyncState back = s.load_state();
    EXPECT_EQ(back.last_rev, 7);
    EXPECT_EQ(back.files, st.files);
}

TEST(SyncStatus, Table) {
    const double now = 1'700'000'000;
    // The rows sit on both sides of SYNC_ACTIVE_STALE (300 s): a mark 299 s old still reads
    // "syncing", while one 301 s old is ignored and the other fields decide. Then an end time or a
    // recorded result gives "idle", and neither gives "never". A result that is absent counts as
    // ok.
    struct Case {
        const char* what;
        double sync_active;
        std::optional<double> last_sync_ts;
        std::optional<bool> last_ok;
        std::optional<std::string> last_err;
        const char* state;
        bool ok;
        const char* err;
    } cases[] = {
        {"fresh folder", 0, {}, {}, {}, "never", true, ""},
        {"mark 299 s old", now - 299, {}, {}, {}, "syncing", true, ""},
        {"mark 301 s old, nothing else", now - 301, {}, {}, {}, "never", true, ""},
        {"mark 301 s old after a pass", now - 301, now - 400, true, {}, "idle", true, ""},
        {"ended pass", 0, now - 10, {}, {}, "idle", true, ""},
        {"only last_ok present", 0, {}, false, std::string("Server unreachable"), "idle", false,
         "Server unreachable"},
        {"empty error text", 0, now, true, std::string(""), "idle", true, ""},
    };
    for (const auto& c : cases) {
        SyncState st;
        st.sync_active = c.sync_active;
        st.last_sync_ts = c.last_sync_ts;
        st.last_ok = c.last_ok;
        st.last_err = c.last_err;
        SyncStatus got = sync_status_of(st, now);
        EXPECT_EQ(got.state, c.state) << c.what;
        EXPECT_EQ(got.last_ok, c.ok) << c.what;
        EXPECT_EQ(got.last_err, c.err) << c.what;
        EXPECT_EQ(got.last_sync, c.last_sync_ts) << c.what;
    }
}

TEST(SyncStatus, MarkerCallsRecordStartAndEnd) {
    TestDir d;
    Store s(d.path().string());
    FakeClock clock(1'700'000'000);
    EXPECT_EQ(sync_status(s, clock).state, "never");
    _mark_sync_active(s, true, clock);
    EXPECT_EQ(sync_status(s, clock).state, "syncing");
    // Moves the end away from the start, so the expected 1'700'000'005 can only be the time of the
    // end marker.
    clock.advance(5);
    _mark_sync_active(s, false, clock);
    SyncStatus st = sync_status(s, clock);
    EXPECT_EQ(st.state, "idle");
    EXPECT_EQ(st.last_sync, 1'700'000'005.0);
    EXPECT_EQ(s.load_state().sync_active, 0);
    EXPECT_EQ(to_json_value(st)["last_sync"], 1'700'000'005.0);
}

TEST(SyncLock, SecondAcquireInProcessAndFromAnotherProcessIsRefusedAtOnce) {
    TestDir d;
    Store s(d.path().string());
    auto held = _acquire_sync_lock(s);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(_acquire_sync_lock(s).has_value());
    // The child inherits the parent's locked descriptor, but its own attempt opens sync.lock anew
    // and must be refused. It leaves through _exit, which skips destructors: running the one of
    // `held` would unlock the open file that both processes share.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A non-blocking refusal: the child would hang here if it waited.
        alarm(10);
        ::_exit(_acquire_sync_lock(s).has_value() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If the child waited for the lock, the alarm would kill it and this would be false. Exit code
    // 0 then means the lock was refused, 1 that it was granted.
    ASSERT_TRUE(WIFEXITED(status)) << "child did not return at once";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    held->release();
    EXPECT_TRUE(_acquire_sync_lock(s).has_value());
}

TEST(SyncLock, ReadOnlyRootIsAnErrorNotABusyFolder) {
    TestDir d;
    fs::create_directories(d.path() / "ro");
    fs::permissions(d.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    Store s((d.path() / "ro").string());
    // Permission bits do not hold back root, so the attempt runs without privileges. Returning
    // false after the call also catches an empty result, which would wrongly read as a busy
    // folder.
    EXPECT_TRUE(run_unprivileged(d.path(), [&] {
        try {
            _acquire_sync_lock(s);
            return false;
        } catch (const IoError&) {
            return true;
        }
    }));
}

TEST(FindRoot, ExplicitNearestAndNone) {
    TestDir d;
    fs::create_directories(d.path() / "sync/.lumvale");
    fs::create_directories(d.path() / "sync/a/b/c");
    EXPECT_EQ(find_root_from("", d.path() / "sync/a/b/c"), d.path() / "sync");
    EXPECT_EQ(find_root_from("", d.path() / "sync"), d.path() / "sync");
    // An explicit root is returned without checking that it exists or holds ".lumvale".
    EXPECT_EQ(find_root_from("/not/there", d.path()), fs::path("/not/there"));
    // The search goes upwards only: "sync" below the start holds a state folder and is still not
    // found.
    EXPECT_EQ(find_root_from("", d.path()), std::nullopt);
}

TEST(TransferFile, KeepsLast40InKeyOrderAndLeavesNoTemporary) {
    TestDir d;
    FakeClock clock(1'700'000'000.5);
    std::vector<TransferItem> recent;
    // Of 55 items the last 40 are kept, so the list starts at index 55 - 40 = 15, "f15", and ends
    // at "f54".
    for (int i = 0; i < 55; ++i) recent.push_back({"f" + std::to_string(i), "up", "done"});
    _write_transfer(d.path(), true, 100, 55, recent, 1234.9, clock);
    std::string text = d.read(".lumvale/transfer.json");
    // Key order is checked in the raw text because nlohmann::json sorts keys when it parses, which
    // would hide the written order.
    EXPECT_EQ(text.rfind("{\"pid\":", 0), 0u) << text;
    EXPECT_LT(text.find("\"ts\""), text.find("\"active\""));
    EXPECT_LT(text.find("\"done\""), text.find("\"recent\""));
    EXPECT_LT(text.find("\"recent\""), text.find("\"rate\""));
    auto t = load_transfer(Store(d.path().string()));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)["pid"], ::getpid());
    EXPECT_EQ((*t)["ts"], 1'700'000'000.5);
    // The rate 1234.9 is cut to a whole number, not rounded to 1235.
    EXPECT_EQ((*t)["rate"], 1234);
    ASSERT_EQ((*t)["recent"].size(), 40u);
    EXPECT_EQ((*t)["recent"][0]["path"], "f15");
    EXPECT_EQ((*t)["recent"][39]["path"], "f54");
    EXPECT_EQ(d.list(".lumvale"), std::vector<std::string>{"transfer.json"});
}

// Four threads make 50 writes each in one process, so a temporary name built from the process id
// alone would make them collide.
TEST(TransferFile, ThreadsWritingAtOnceNeverLeaveAHalfFile) {
    TestDir d;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&d, t] {
            for (int i = 0; i < 50; ++i) _write_transfer(d.path(), true, 10, t, {{"p", "down", "active"}});
        });
    for (auto& t : ts) t.join();
    auto back = load_transfer(Store(d.path().string()));
    ASSERT_TRUE(back.has_value());
    // Each thread writes the same total, so 10 is right whoever finishes last; "done" differs by
    // thread and is left unchecked.
    EXPECT_EQ((*back)["total"], 10);
    EXPECT_EQ(d.list(".lumvale"), std::vector<std::string>{"transfer.json"});
}

TEST(TransferFile, AbsentOrBrokenReadsAsNothingAndWritesNeverFail) {
    TestDir d;
    Store s(d.path().string());
    EXPECT_FALSE(load_transfer(s).has_value());
    d.write(".lumvale/transfer.json", "{half");
    EXPECT_FALSE(load_transfer(s).has_value());
    d.write("blocked", "a file where the state folder should be");
    // The root itself is an ordinary file here, so no ".lumvale" can be made below it. The writer
    // has to swallow that failure, since progress display must not stop a pass.
    EXPECT_NO_THROW(_write_transfer(d.path() / "blocked", false, 0, 0, {}));
}

// Every file of ".lumvale" names the user's files or holds the token: owner-only
// whatever the umask, and a folder an older version left open is narrowed.
TEST(Store, FolderAndEveryFileAreOwnerOnlyUnderUmask000) {
    ScopedUmask open_umask(0);
    for (bool older_version_folder : {false, true}) {
        TestDir d;
        Store s(d.path().string());
        if (older_version_folder) {
            fs::create_directories(s.dir());
            // The older folder and its files start wide open. Creating files with a narrow mode is
            // not enough here, as a mode given to open() does not affect a file that already
            // exists.
            ASSERT_EQ(::chmod(s.dir().c_str(), 0777), 0);
            for (const char* name : {"state.json", "events.jsonl", "sync.lock"}) {
                d.write(std::string(".lumvale/") + name, "");
                ASSERT_EQ(::chmod((s.dir() / name).c_str(), 0666), 0);
            }
        }
        s.save_conf(json{{"server", "https://sync.example"}, {"token", "t0k"}});
        s.save_state(SyncState{});
        auto lock = _acquire_sync_lock(s);
        ASSERT_TRUE(lock.has_value());
        append_event(s, "ok", "synced");
        _rewrite_events(s, load_events(s));
        _write_transfer(d.path(), true, 1, 0, {});

        struct stat st {};
        ASSERT_EQ(::stat(s.dir().c_str(), &st), 0);
        // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0700
        // with none of them set.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "older folder: " << older_version_folder;
        for (const char* name : {"config.json", "state.json", "events.jsonl", "sync.lock", "transfer.json"}) {
            ASSERT_EQ(::stat((s.dir() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name << ", older folder: " << older_version_folder;
        }
    }
}
