// lumvale_client as a user runs it: real processes against the reference server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/errors.h"
#include "base/json_file.h"
#include "base/utf8.h"
#include "engine/http_test_stub.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "engine/transfer_file.h"
#include "tests/support/devserver.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

// Runs the real binary to its end and hands back its exit status with both output streams. The
// program's own path goes in first as argv[0], so args holds only what a user would type after it.
ProcessResult client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{client_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

// Every file below root, temporaries included, without the state folder.
std::vector<std::string> names_under(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // The prefix is tested on the path relative to root, so only top-level names are skipped:
        // ".lumvale/config.json" is dropped, while ".lumvale-dl-x" stays in the list and makes a
        // leftover download visible to the caller.
        if (rel.rfind(".lumvale", 0) == 0 && rel.rfind(".lumvale-dl-", 0) != 0) continue;
        if (e.is_regular_file()) out.push_back(rel);
    }
    // Directory iteration has no fixed order; sorting lets callers compare with a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Walks through the first use in order: init creates the folder, sync uploads one file, and status
// is asked once with nothing pending and once after a new file.
TEST(ClientE2E, InitSyncStatusOnARealFolder) {
    DevServer server;
    TestDir dir;
    std::string root = (dir.path() / "Lumenvale").string();
    auto init = client({"init", "--server", server.url(), "--token", server.admin_token(), "--root", root});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("Folder ready: " + root), std::string::npos) << init.out;
    dir.write("Lumenvale/Team/a.txt", "hello");
    auto sync = client({"sync", "--root", root});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find("Syncing 1 change(s):"), std::string::npos) << sync.out;
    EXPECT_NE(sync.out.find("  ↑ Team/a.txt"), std::string::npos) << sync.out;
    auto status = client({"status", "--root", root});
    EXPECT_EQ(status.status, 0);
    // Compared whole, not searched: the first line comes from the dry-run pass, the second from
    // cmd_status, which prints it only when the plan is empty and no failed sync is on record.
    EXPECT_EQ(status.out, "No file changes to apply.\nFolder is up to date.\n");
    dir.write("Lumenvale/Team/b.txt", "pending");
    status = client({"status", "--root", root});
    EXPECT_NE(status.out.find("Planned 1 change(s):\n  would upload: Team/b.txt\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("1 change(s) pending — run 'sync' to apply."), std::string::npos) << status.out;
}

// Plants a failed last sync in the saved state and holds the folder's lock in this process, so
// both commands meet a busy folder. Being busy is no error: both exit with 0.
TEST(ClientE2E, SecondPassOnAHeldFolderSkipsAndStatusStillReportsTheLastProblem) {
    DevServer server;
    TestDir dir;
    Store store(dir.path().string());
    store.save_conf({{"server", server.url()}, {"token", server.admin_token()}});
    SyncState st;
    st.last_ok = false;
    st.last_err = "This folder is NOT fully in sync: 1 file did not transfer.";
    store.save_state(st);
    // The lock object stays in scope to the end of the test, so both child processes run while it
    // is held.
    auto held = _acquire_sync_lock(store);
    ASSERT_TRUE(held);
    auto sync = client({"sync", "--root", dir.path().string()});
    EXPECT_EQ(sync.status, 0);
    EXPECT_EQ(sync.out, "Another sync is already running for this folder; skipping.\n");
    auto status = client({"status", "--root", dir.path().string()});
    EXPECT_EQ(status.status, 0);
    // The skipped pass gives an empty plan, yet "Folder is up to date." must not appear: the saved
    // last_ok is false, so cmd_status prints last_err in its place.
    EXPECT_EQ(status.out, "Another sync is already running for this folder; skipping.\n"
                          "This folder is NOT fully in sync: 1 file did not transfer.\n");
}

TEST(ClientE2E, OutsideASyncRoot) {
    TestDir dir;
    // Without --root the client searches from its working directory. The shell's cd sets that for
    // the child alone and leaves the test process where it is.
    auto r = run_process({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && '" + client_binary().string() + "' sync"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumvale_client: not inside a Lumenvale folder; run 'init' first or pass --root\n");
    // A refused sync must not create a state folder or anything else where it was started.
    EXPECT_TRUE(dir.everything().empty());
}

// A watch tells once that the server went away, and once that it is back.
TEST(ClientE2E, WatchReportsAnOutageOnceAndTheReturnOnce) {
    DevServer server;
    TestDir dir;
    // The root is a subfolder, so that the child's output file, written beside it as watch.out, is
    // not itself picked up as a file to sync.
    Store store((dir.path() / "root").string());
    store.save_conf({{"server", server.url()}, {"token", server.admin_token()}});
    // The server is stopped before the watch starts, so the very first pass already fails. Its
    // address was saved above and must still hold after the restart.
    server.stop();
    pid_t pid = spawn_process({client_binary().string(), "sync", "--root", store.root().string(), "--watch", "1"}, {},
                              dir.path() / "watch");
    const std::string away = "  ! could not reach server: ";
    const std::string back = "  Server reachable again.\n";
    auto output = [&] {
        try {
            return read_file_text(dir.path() / "watch.out");
        } catch (const IoError&) {
            return std::string();  // not created by the child yet
        }
    };
    auto count = [](const std::string& text, const std::string& piece) {
        int n = 0;
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    };
    // Every failed pass counts in state.json: three of them, one line.
    for (int i = 0; i < 1000 && store.load_state().fail_count.value_or(0) < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The polling loop gives up silently after 1000 waits of 20 ms, about 20 seconds; this check
    // tells a timeout from three counted failures.
    EXPECT_GE(store.load_state().fail_count.value_or(0), 3);
    std::string out = output();
    // rfind with position 0 can match only at the start, so this asks that the output begins with
    // the banner.
    EXPECT_EQ(out.rfind("Watching " + store.root().string() + " (every 1s, Ctrl-C to stop)\n", 0), 0u) << out;
    EXPECT_EQ(count(out, away), 1) << out;
    EXPECT_NE(out.find(" — will retry every 1s\n"), std::string::npos) << out;

    server.restart();
    // Also bounded to about 20 seconds. A timeout is not reported here but by the final count of
    // the return line, which would then be 0.
    for (int i = 0; i < 1000 && count(output(), back) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Two more passes after the return (each ends with a new time stamp), to
    // see it told only once.
    for (int passes = 0; passes < 2; ++passes) {
        const auto seen = store.load_state().last_sync_ts;
        for (int i = 0; i < 1000 && store.load_state().last_sync_ts == seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. It has
    // to come before the kill, or it would say nothing about the watch surviving the outage.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Read again after the child is gone, so the counts below cover everything it wrote.
    out = output();
    EXPECT_EQ(count(out, away), 1) << out;
    EXPECT_EQ(count(out, back), 1) << out;
    EXPECT_LT(out.find(away), out.find(back)) << out;
}

// Kills one client while it uploads and another while it downloads, then runs each command again
// without the speed limit. Both roots must end up with the same two files and no others.
TEST(ClientE2E, PassKilledMidTransferLosesNothingAndLeavesNoTemporary) {
    DevServer server;
    TestDir up_dir, down_dir;
    // 8 MiB at the 1024 KiB/s set below takes about 8 seconds, which leaves time to catch the
    // transfer while it runs.
    std::string big(8 << 20, '\0');
    // Each byte is bits 13 to 20 of the product: byte 0 is 0 and byte 1 is 0xBB. The pattern
    // repeats only after 2 MiB, so pieces joined at a wrong offset show up in the final
    // comparison, which a constant fill would hide.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Both roots use one server and one account, so what the first uploads is what the second
    // downloads.
    for (auto* d : {&up_dir, &down_dir}) {
        Store(d->path().string()).save_conf({{"server", server.url()}, {"token", server.admin_token()}});
    }
    up_dir.write("Team/big.bin", big);
    up_dir.write("Team/small.txt", "small");
    // A slow upload (1 MiB/s) killed while it runs.
    std::map<std::string, std::string> slow{{"LUMVALE_BW_LIMIT_KBPS", "1024"}, {"LUMVALE_SYNC_WORKERS", "1"}};
    // The output goes beside the root, not into it, where it would be synced and listed by
    // names_under.
    pid_t pid = spawn_process({client_binary().string(), "sync", "--root", up_dir.path().string()}, slow,
                              up_dir.path().parent_path() / (up_dir.path().filename().string() + "-up"));
    // A kill before the transfer has begun would prove nothing, so the test stops here if none is
    // seen.
    ASSERT_TRUE(wait_for_active_transfer(up_dir.path()));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 0 alone is weak proof, since a pass that skips a held folder returns it too. The
    // comparisons at the end show that the rerun did the work.
    auto rerun = client({"sync", "--root", up_dir.path().string()});
    ASSERT_EQ(rerun.status, 0) << rerun.err;

    // The same on the receiving side: a slow download killed, then re-run.
    pid = spawn_process({client_binary().string(), "sync", "--root", down_dir.path().string()}, slow,
                        down_dir.path().parent_path() / (down_dir.path().filename().string() + "-down"));
    ASSERT_TRUE(wait_for_active_transfer(down_dir.path()));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    rerun = client({"sync", "--root", down_dir.path().string()});
    ASSERT_EQ(rerun.status, 0) << rerun.err;

    EXPECT_EQ(down_dir.read("Team/big.bin"), big);
    EXPECT_EQ(down_dir.read("Team/small.txt"), "small");
    EXPECT_EQ(names_under(down_dir.path()), (std::vector<std::string>{"Team/big.bin", "Team/small.txt"}));
    EXPECT_EQ(names_under(up_dir.path()), (std::vector<std::string>{"Team/big.bin", "Team/small.txt"}));
    // The client exits with 0 whenever its pass returns, so the saved state is asked whether that
    // pass was a full success.
    SyncStatus st = sync_status(Store(down_dir.path().string()));
    EXPECT_TRUE(st.last_ok) << st.last_err;
}

namespace {

// A server with one file `name` in its manifest, answering its download with
// `status` and `body`: names and texts the reference server never sends.
struct OneFileServer {
    HttpTestStub stub;
    OneFileServer(const std::string& name, int status, const std::string& body) {
        stub.server.Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"username":"stub","is_admin":true,"permissions":{"*":"rw"}})", "application/json");
        });
        // name and body are captured by value because the handler runs after the constructor's
        // reference parameters are gone.
        stub.server.Get("/api/v1/manifest", [name, body](const httplib::Request&, httplib::Response& res) {
            // Hash and size are computed from body, so a download answered with 200 matches its
            // manifest entry.
            nlohmann::json entry = {{"path", name},  {"sha256", sha256_hex(body)}, {"size", body.size()},
                                    {"mtime", 1700000000.5}, {"deleted", false}, {"rev", 1}};
            res.set_content(
                nlohmann::json{{"files", {entry}}, {"folders", nlohmann::json::array()}, {"max_rev", 1}}.dump(),
                "application/json");
        });
        stub.server.Get("/api/v1/file", [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/octet-stream");
        });
        stub.server.Post("/api/v1/logs", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        stub.start();
    }
};

}  // namespace

TEST(ClientE2E, ServerTextsReachTheConsoleAsWholeEscapedLines) {
    const std::string forged = "evil\x1b[2J\nINFO forged \u2713.txt";
    // The expected cut is at 200 characters, not bytes: 100 pairs of 2 + 3 bytes make the 500
    // bytes taken by substr below, out of 750 in all.
    std::string long_reason;
    for (int i = 0; i < 150; ++i) long_reason += "\u00e9\u2713";  // 300 characters of 2 and 3 bytes
    struct Case {
        const char* what;
        std::string name;
        int status;
        std::string body;
        std::string line;  // the line expected on standard output, line feed included
    } cases[] = {
        {"a name with ESC and a line feed", forged, 200, "payload",
         "  \u2193 evil\\x1b[2J\\nINFO forged \u2713.txt\n"},
        {"an error text cut at 200 characters", "a.txt", 500, long_reason,
         "  ! a.txt: server said 500 " + long_reason.substr(0, 500) + "\n"},
    };
    for (const auto& c : cases) {
        OneFileServer server(c.name, c.status, c.body);
        TestDir dir;
        Store(dir.path().string()).save_conf({{"server", server.stub.url()}, {"token", "t"}});
        auto sync = client({"sync", "--root", dir.path().string()});
        // The expected line includes its line feed, so a longer error text or a name broken over
        // two lines does not match.
        EXPECT_NE(sync.out.find(c.line), std::string::npos) << c.what << ":\n" << sync.out;
        EXPECT_EQ(sync.out.find('\x1b'), std::string::npos) << c.what;
        // A cut inside one of the 2- or 3-byte characters would leave invalid UTF-8.
        EXPECT_TRUE(is_valid_utf8(sync.out)) << c.what;
        // Escaping is for the console only: on disk the file carries the raw name, ESC and line
        // feed included.
        if (c.status == 200) {
            EXPECT_EQ(dir.read(c.name), c.body) << "the file itself keeps its name";
        }
    }
}
