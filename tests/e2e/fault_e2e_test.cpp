// Network faults between the client and the reference server, injected by a
// loopback proxy: resets, stalls, cut bodies and slow drips during the
// manifest fetch, downloads, uploads and deletions. Whatever breaks, the
// client records no base record for bytes it did not fully get or send,
// deletes or overwrites nothing of the user's, and converges once the
// network behaves again.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "engine/error_wording.h"
#include "engine/store.h"
#include "tests/e2e/fault_scenario.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/process.h"

using namespace lumvale;
using namespace lumvale::scenario;
namespace fs = std::filesystem;

namespace {

struct FaultCase {
    std::string name;
    FaultRule rule;
    bool pass_fails;  // the whole pass fails (rather than single transfers)
};

// A server, a proxy in front of it, the device under test behind the proxy
// and a second device talking to the server directly.
struct World {
    DevServer server;
    FaultProxy proxy{server.port()};
    Device dev{proxy.url(), token_for(server, "pc-faulty")};
    Device other{server.url(), token_for(server, "pc-other")};

    World() {
        // A stalled answer must fail quickly; nothing else here comes close.
        for (HttpTimeouts* t : {&dev.options.timeouts.manifest, &dev.options.timeouts.download,
                                &dev.options.timeouts.upload, &dev.options.timeouts.delete_file}) {
            *t = {5, 3};
        }
        // A manifest dripping slower than the speed floor must end the pass
        // in a few seconds, not the product's two minutes.
        dev.options.timeouts.manifest.low_speed = 2;
    }
};

const std::string BIG(300 * 1024, 'b');

std::string case_label(const FaultCase& c) {
    return c.name + " (" + fault_name(c.rule.fault) + " on \"" + c.rule.match + "\")";
}

}  // namespace

TEST(FaultE2E, FaultsBeforePlanningFailThePassAndChangeNothing) {
    const FaultCase cases[] = {
        {"ping reset", {"GET /api/v1/ping", Fault::reset}, true},
        {"manifest reset", {"GET /api/v1/manifest", Fault::reset}, true},
        {"manifest answer lost", {"GET /api/v1/manifest", Fault::drop_answer}, true},
        {"manifest cut short", {"GET /api/v1/manifest", Fault::truncate_answer, 60}, true},
        {"manifest stalled", {"GET /api/v1/manifest", Fault::stall, 0, 8}, true},
        {"manifest dripping", {"GET /api/v1/manifest", Fault::drip, 64, 0.002}, false},
        {"manifest dripping a byte a second", {"GET /api/v1/manifest", Fault::drip, 1, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(case_label(c));
        World w;
        w.dev.write("Docs/edit.txt", "v1");
        w.dev.write("Docs/gone.txt", "delete me here");
        w.dev.write("Docs/keep.txt", "keep");
        w.dev.write("Docs/remote-del.txt", "delete me there");
        ASSERT_EQ(w.dev.sync(), "");
        ASSERT_EQ(w.other.sync(), "");
        // Pending on both sides.
        w.dev.write("Docs/edit.txt", "v2 local");
        fs::remove(w.dev.path("Docs/gone.txt"));
        w.other.write("Docs/remote-new.txt", "new there");
        fs::remove(w.other.path("Docs/remote-del.txt"));
        ASSERT_EQ(w.other.sync(), "");

        Before before = snapshot(w.dev);
        auto server_before = server_files(w.server);
        w.proxy.set_script({c.rule});
        std::string err = w.dev.sync();
        EXPECT_GE(w.proxy.count(c.rule.fault), 1);
        if (c.pass_fails) {
            EXPECT_EQ(classify_sync_error(err), "Can't reach the server — connection failed. Will keep retrying.")
                << err;
            EXPECT_EQ(w.dev.tree(), before.tree);
            EXPECT_EQ(base_hashes(w.dev.store), before.bases);
            EXPECT_EQ(server_files(w.server), server_before);
            EXPECT_FALSE(sync_status(w.dev.store).last_ok);
        } else {
            EXPECT_EQ(err, "");
        }
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        EXPECT_EQ(w.dev.tree(), (std::map<std::string, std::string>{{"Docs/edit.txt", "v2 local"},
                                                                    {"Docs/keep.txt", "keep"},
                                                                    {"Docs/remote-new.txt", "new there"}}));
    }
}

TEST(FaultE2E, DownloadFaultsLeaveTheOldFileAndNoBaseRecord) {
    const FaultCase cases[] = {
        {"reset", {"GET /api/v1/file", Fault::reset}, false},
        {"answer lost", {"GET /api/v1/file", Fault::drop_answer}, false},
        {"body cut", {"GET /api/v1/file", Fault::truncate_answer, 1000}, false},
        {"empty body", {"GET /api/v1/file", Fault::truncate_answer, 0}, false},
        {"stalled", {"GET /api/v1/file", Fault::stall, 0, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(case_label(c));
        World w;
        w.other.write("Docs/shared.txt", "old shared");
        ASSERT_EQ(w.other.sync(), "");
        ASSERT_EQ(w.dev.sync(), "");
        w.other.write("Docs/shared.txt", "new shared, longer than before " + BIG);
        w.other.write("Docs/new.bin", BIG);
        ASSERT_EQ(w.other.sync(), "");

        Before before = snapshot(w.dev);
        w.proxy.set_script({c.rule});
        EXPECT_EQ(w.dev.sync(), "");  // single transfers fail, not the pass
        EXPECT_EQ(w.proxy.count(c.rule.fault), 2);
        EXPECT_EQ(w.dev.tree(), before.tree);
        EXPECT_EQ(base_hashes(w.dev.store), before.bases);
        SyncStatus st = sync_status(w.dev.store);
        EXPECT_FALSE(st.last_ok);
        EXPECT_NE(st.last_err.find("2 files did not transfer"), std::string::npos) << st.last_err;
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        EXPECT_EQ(w.dev.tree(), w.other.tree());
    }
}

TEST(FaultE2E, SlowDripDownloadsAndUploadsCompleteIntact) {
    World w;
    w.other.write("Docs/down.bin", BIG);
    ASSERT_EQ(w.other.sync(), "");
    w.dev.write("Docs/up.bin", std::string(200 * 1024, 'u'));
    w.proxy.set_script({{"/api/v1/file", Fault::drip, 16 * 1024, 0.005}});
    Before before = snapshot(w.dev);
    EXPECT_EQ(w.dev.sync(), "");
    EXPECT_EQ(w.proxy.count(Fault::drip), 2);
    expect_faulted_pass_sound(w.dev, w.server, before, "after the dripping pass");
    expect_converges(w.dev, w.server, "after the dripping pass");
    EXPECT_EQ(w.dev.tree().at("Docs/down.bin"), BIG);
}

TEST(FaultE2E, UploadFaultsRecordNothingUnsentAndConvergeWithoutConflictCopies) {
    const FaultCase cases[] = {
        {"reset", {"PUT /api/v1/file", Fault::reset}, false},
        {"body cut", {"PUT /api/v1/file", Fault::truncate_request, 1000}, false},
        {"answer lost after the server stored it", {"PUT /api/v1/file", Fault::drop_answer}, false},
        {"answer stalled after the server stored it", {"PUT /api/v1/file", Fault::stall, 0, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(case_label(c));
        World w;
        w.dev.write("Docs/shared.txt", "synced once");
        ASSERT_EQ(w.dev.sync(), "");
        w.dev.write("Docs/shared.txt", "edited here " + BIG);
        w.dev.write("Docs/new.bin", BIG);

        Before before = snapshot(w.dev);
        w.proxy.set_script({c.rule});
        EXPECT_EQ(w.dev.sync(), "");
        EXPECT_EQ(w.proxy.count(c.rule.fault), 2);
        EXPECT_EQ(w.dev.tree(), before.tree);
        EXPECT_EQ(base_hashes(w.dev.store), before.bases);
        EXPECT_FALSE(sync_status(w.dev.store).last_ok);
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        // Bytes the server stored but never confirmed are not a conflict with themselves.
        EXPECT_EQ(w.dev.tree(), before.tree);
        ASSERT_EQ(w.other.sync(), "");
        EXPECT_EQ(w.other.tree(), before.tree);
        // The files are tracked again: a deletion here reaches the server.
        fs::remove(w.dev.path("Docs/new.bin"));
        expect_converges(w.dev, w.server, "after deleting the uploaded file");
        EXPECT_EQ(server_files(w.server).count("Docs/new.bin"), 0u);
        EXPECT_FALSE(fs::exists(w.dev.path("Docs/new.bin")));
    }
}

TEST(FaultE2E, DeletionFaultsKeepTheBaseUntilTheServerConfirms) {
    const FaultCase cases[] = {
        {"reset", {"DELETE /api/v1/file", Fault::reset}, false},
        {"answer lost after the server deleted", {"DELETE /api/v1/file", Fault::drop_answer}, false},
        {"answer stalled after the server deleted", {"DELETE /api/v1/file", Fault::stall, 0, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(case_label(c));
        World w;
        w.dev.write("Docs/del.txt", "to be deleted");
        w.dev.write("Docs/keep.txt", "stays");
        ASSERT_EQ(w.dev.sync(), "");
        ASSERT_EQ(w.other.sync(), "");
        fs::remove(w.dev.path("Docs/del.txt"));
        // A remote deletion at the same time: the local side of it needs no network.
        fs::remove(w.other.path("Docs/keep.txt"));
        w.other.write("Docs/other.txt", "from the other pc");
        ASSERT_EQ(w.other.sync(), "");

        Before before = snapshot(w.dev);
        w.proxy.set_script({c.rule});
        EXPECT_EQ(w.dev.sync(), "");
        EXPECT_EQ(w.proxy.count(c.rule.fault), 1);
        EXPECT_EQ(base_hashes(w.dev.store).count("Docs/del.txt"), 1u) << "the base outlived an unconfirmed delete";
        EXPECT_FALSE(fs::exists(w.dev.path("Docs/del.txt"))) << "a failed delete brought the file back";
        EXPECT_FALSE(sync_status(w.dev.store).last_ok);
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        EXPECT_EQ(w.dev.tree(), (std::map<std::string, std::string>{{"Docs/other.txt", "from the other pc"}}));
    }
}

// Both sides edited: the local version is set aside, then the server's
// download fails. Both versions must still exist, and the next passes finish
// the job.
TEST(FaultE2E, ConflictWhoseDownloadFailsKeepsBothVersions) {
    const FaultCase cases[] = {
        {"reset", {"GET /api/v1/file", Fault::reset}, false},
        {"body cut", {"GET /api/v1/file", Fault::truncate_answer, 100}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(case_label(c));
        World w;
        w.dev.write("Docs/doc.txt", "v1");
        ASSERT_EQ(w.dev.sync(), "");
        ASSERT_EQ(w.other.sync(), "");
        w.dev.write("Docs/doc.txt", "v2 here");
        w.other.write("Docs/doc.txt", "v2 there " + BIG);
        ASSERT_EQ(w.other.sync(), "");

        Before before = snapshot(w.dev);
        w.proxy.set_script({c.rule});
        EXPECT_EQ(w.dev.sync(), "");
        EXPECT_EQ(w.proxy.count(c.rule.fault), 1);
        EXPECT_EQ(base_hashes(w.dev.store), before.bases);
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        std::multiset<std::string> contents;
        for (const auto& [p, content] : w.dev.tree()) contents.insert(content);
        EXPECT_EQ(contents, (std::multiset<std::string>{"v2 here", "v2 there " + BIG}));
    }
}

// Folder calls that fail are reported and skipped; files still sync, and
// the folders follow once the network behaves.
TEST(FaultE2E, FolderCallFaultsSkipTheFolderSyncOnly) {
    for (const FaultRule& rule : {FaultRule{"/api/v1/folder", Fault::reset}, FaultRule{"/api/v1/folder", Fault::drop_answer}}) {
        SCOPED_TRACE(fault_name(rule.fault));
        World w;
        w.dev.write("Old/a.txt", "a");
        ASSERT_EQ(w.dev.sync(), "");
        fs::create_directories(w.dev.path("Empty/Inner"));
        fs::rename(w.dev.path("Old"), w.dev.path("New"));
        Before before = snapshot(w.dev);
        w.proxy.set_script({rule});
        EXPECT_EQ(w.dev.sync(), "");
        EXPECT_GE(w.proxy.count(rule.fault), 1);
        expect_faulted_pass_sound(w.dev, w.server, before, "after the faulted pass");
        w.proxy.pass_through();
        expect_converges(w.dev, w.server, "after the faults stopped");
        Api api(nlohmann::json{{"server", w.server.url()}, {"token", w.server.admin_token()}});
        auto folders = api.manifest_records().folders;
        std::set<std::string> server_folders(folders.begin(), folders.end());
        // "Old" may stay on the server: the tombstone of its file keeps it.
        for (const char* f : {"Empty", "Empty/Inner", "New"}) EXPECT_EQ(server_folders.count(f), 1u) << f;
        EXPECT_TRUE(fs::is_directory(w.dev.path("Empty/Inner")));
        EXPECT_FALSE(fs::exists(w.dev.path("Old")));
    }
}

// A download that is still arriving when the user edits the file: the edit
// must survive, whatever the server sends.
TEST(FaultE2E, LocalEditDuringASlowDownloadIsNeverOverwritten) {
    World w;
    w.dev.write("Docs/doc.txt", "v1");
    ASSERT_EQ(w.dev.sync(), "");
    ASSERT_EQ(w.other.sync(), "");
    w.other.write("Docs/doc.txt", "v2 from the other pc " + BIG);
    ASSERT_EQ(w.other.sync(), "");

    // About a second of dripping: the edit lands while the body arrives.
    w.proxy.set_script({{"GET /api/v1/file", Fault::drip, 16 * 1024, 0.05}});
    std::string err = "not run";
    std::thread pass([&] { err = w.dev.sync(); });
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        started = w.proxy.count(Fault::drip) > 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(started);
    w.dev.write("Docs/doc.txt", "v1 edited here during the download");
    pass.join();
    EXPECT_EQ(err, "");
    bool edit_kept = false;
    for (const auto& [p, content] : w.dev.tree()) edit_kept |= content == "v1 edited here during the download";
    EXPECT_TRUE(edit_kept) << "the download replaced an edit made while it arrived";
    w.proxy.pass_through();
    expect_converges(w.dev, w.server, "after the pass");
    // Both versions survive: one at the path, the other as a conflict copy.
    std::set<std::string> contents;
    for (const auto& [p, content] : w.dev.tree()) contents.insert(content);
    EXPECT_TRUE(contents.count("v1 edited here during the download"));
    EXPECT_TRUE(contents.count("v2 from the other pc " + BIG));
}

// The real console program through the proxy: a mix of faults, each once,
// then quiet network.
TEST(FaultE2E, ClientProgramThroughFaultsLosesNothingAndConverges) {
    World w;
    w.dev.write("Docs/keep.txt", "keep");
    w.dev.write("Docs/del.txt", "delete me");
    ASSERT_EQ(w.dev.sync(), "");
    ASSERT_EQ(w.other.sync(), "");
    w.dev.write("Docs/up.bin", BIG);
    fs::remove(w.dev.path("Docs/del.txt"));
    w.other.write("Docs/down.bin", BIG + "down");
    ASSERT_EQ(w.other.sync(), "");

    const std::vector<std::string> sync_cmd = {client_binary().string(), "sync", "--root",
                                               w.dev.dir.path().string()};
    const std::map<std::string, std::string> env = {{"LUMVALE_SYNC_WORKERS", "2"}};
    Before before = snapshot(w.dev);
    // The manifest fails the first pass outright.
    w.proxy.set_script({{"GET /api/v1/manifest", Fault::truncate_answer, 30, 0, 1},
                        {"GET /api/v1/file", Fault::truncate_answer, 5000, 0, 1},
                        {"PUT /api/v1/file", Fault::truncate_request, 5000, 0, 1},
                        {"DELETE /api/v1/file", Fault::drop_answer, 0, 0, 1}});
    ProcessResult r = run_process(sync_cmd, env, 120);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_EQ(w.dev.tree(), before.tree);
    expect_faulted_pass_sound(w.dev, w.server, before, "after the failed pass");
    // The second pass meets the transfer faults.
    r = run_process(sync_cmd, env, 120);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("did not transfer"), std::string::npos) << r.out;
    for (Fault f : {Fault::truncate_answer, Fault::truncate_request, Fault::drop_answer}) {
        EXPECT_GE(w.proxy.count(f), 1) << fault_name(f);
    }
    expect_faulted_pass_sound(w.dev, w.server, before, "after the pass with failed transfers");
    // The script is spent: passes converge.
    for (int i = 0; i < 3; ++i) {
        r = run_process(sync_cmd, env, 120);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    r = run_process({client_binary().string(), "status", "--root", w.dev.dir.path().string()}, env, 120);
    EXPECT_EQ(r.out, "No file changes to apply.\nFolder is up to date.\n") << r.err;
    EXPECT_EQ(hashes_of(w.dev.tree()), server_files(w.server));
    EXPECT_EQ(w.dev.tree(), (std::map<std::string, std::string>{
                                {"Docs/down.bin", BIG + "down"}, {"Docs/keep.txt", "keep"}, {"Docs/up.bin", BIG}}));
}
