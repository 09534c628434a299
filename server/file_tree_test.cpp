/*
 * Drives the file tree through a complete Services object on a temporary directory with a fake
 * clock, so accounts, blobs and metadata work together as they do in the server. The helpers
 * upload as one of two users, each with a linked device; an upload stores its blob first and then
 * commits it to the tree. The tests check the revisions, conflict copies, tombstones, storage
 * counts and access-filtered listings that follow. Steps within a test build on each other, so an
 * extra change in the middle shifts the revisions expected later.
 */
#include "server/file_tree.h"

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "engine/paths.h"
#include "server/api_error.h"
#include "server/services.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

// gtest builds a new fixture for each test, so each starts with an empty tree and its revisions
// count from 1.
class FileTreeTest : public ::testing::Test {
protected:
    FileTreeTest() : services(dir.path() / "data", clock) {
        alice = services.accounts.create_user({"alice@x.test", "pw", "Alice", false, 0, ""}).id;
        bob = services.accounts.create_user({"bob@x.test", "pw", "Bob", false, 0, ""}).id;
        // The device names matter: a conflict copy is named after the device that wrote the
        // version, so tests look for alpha and beta in the paths.
        alice_pc = services.accounts.link_trusted("alice@x.test", "alpha", "m-a").device_id;
        bob_pc = services.accounts.link_trusted("bob@x.test", "beta", "m-b").device_id;
    }

    Actor as_alice(std::int64_t quota = 0) { return {alice, alice_pc, quota}; }
    Actor as_bob(std::int64_t quota = 0) { return {bob, bob_pc, quota}; }

    // Stores the content as a blob, then commits it with a fixed mtime. Without a base, an upload
    // over different live content is a conflict, so a plain replacement must pass the hash of the
    // content it replaces.
    UploadOutcome put(const Actor& who, const std::string& path, const std::string& content,
                      std::optional<std::string> base = std::nullopt) {
        BlobStore::Writer w(services.blobs);
        w.append(content.data(), content.size());
        return services.tree.commit_upload(who, path, 1700000000.25, base, w.finish());
    }

    // Goes through the metadata to the blob on disk, so both are checked; an unknown path and a
    // tombstone give the same marker.
    std::string content_of(const std::string& path) {
        auto e = services.tree.stat(path);
        if (!e || e->deleted) return "<none>";
        return read_file_text(services.blobs.path_of(e->sha256));
    }

    // Gives the status of the refusal, or 200 when nothing was thrown. Other exceptions pass
    // through and fail the test.
    static int status_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const ApiError& e) {
            return e.status();
        }
        return 200;
    }

    // The directory and the clock are declared before services, which is built from both and must
    // be destroyed first.
    TestDir dir;
    FakeClock clock{1750000000.0};
    Services services;
    std::int64_t alice = 0, bob = 0, alice_pc = 0, bob_pc = 0;
};

TEST_F(FileTreeTest, EveryChangeGetsTheNextRevision) {
    EXPECT_EQ(services.tree.max_rev(), 0);
    auto first = put(as_alice(), "Docs/a.txt", "one");
    EXPECT_FALSE(first.conflict);
    EXPECT_EQ(first.rev, 1);
    // The base equals the live hash, so this replaces the content instead of making a conflict
    // copy.
    auto second = put(as_alice(), "Docs/a.txt", "two", sha256_hex("one"));
    EXPECT_FALSE(second.conflict);
    EXPECT_EQ(second.rev, 2);
    EXPECT_EQ(content_of("Docs/a.txt"), "two");
    EXPECT_EQ(services.tree.max_rev(), 2);

    // The same content again changes nothing, also without a base.
    auto again = put(as_bob(), "Docs/a.txt", "two");
    EXPECT_TRUE(again.unchanged);
    EXPECT_FALSE(again.conflict);
    EXPECT_EQ(services.tree.max_rev(), 2);
}

TEST_F(FileTreeTest, AStaleOrMissingBaseKeepsBothVersions) {
    put(as_alice(), "Docs/plan.xlsx", "alice's");
    struct Case {
        const char* name;
        std::optional<std::string> base;
    } cases[] = {{"no base", std::nullopt}, {"stale base", sha256_hex("something older")}};
    for (const auto& c : cases) {
        std::string before = content_of("Docs/plan.xlsx");
        auto out = put(as_bob(), "Docs/plan.xlsx", std::string("bob's ") + c.name, c.base);
        ASSERT_TRUE(out.conflict) << c.name;
        EXPECT_EQ(out.sha256, sha256_hex(std::string("bob's ") + c.name));
        EXPECT_EQ(content_of("Docs/plan.xlsx"), std::string("bob's ") + c.name) << c.name;
        // The copy holds what the path held just before, which in the second round is bob's first
        // upload, not alice's.
        EXPECT_EQ(content_of(out.conflict_path), before) << c.name;
        EXPECT_EQ(out.conflict_path.rfind("Docs/plan (conflict from ", 0), 0u) << out.conflict_path;
        EXPECT_EQ(out.conflict_path.substr(out.conflict_path.size() - 6), ").xlsx");
    }
    // Another copy of a version from the same device in the same second
    // still gets a name of its own.
    auto first_copy = put(as_bob(), "Docs/plan.xlsx", "bob's third");
    auto second_copy = put(as_bob(), "Docs/plan.xlsx", "bob's fourth");
    // The loop's second round already moved one of bob's versions aside and the fake clock was not
    // advanced, so these two copies are numbered 2 and 3.
    EXPECT_NE(first_copy.conflict_path.find("conflict from beta 2 "), std::string::npos)
        << first_copy.conflict_path;
    EXPECT_NE(second_copy.conflict_path.find("conflict from beta 3 "), std::string::npos)
        << second_copy.conflict_path;
    auto manifest = nlohmann::json::parse(services.tree.manifest_json(Access(true, {})));
    EXPECT_EQ(manifest["files"].size(), 5u);
    // One revision for the first upload and two for each of the four conflicts, for the copy and
    // the upload: 1 + 4 * 2 = 9.
    EXPECT_EQ(manifest["max_rev"], 9);
}

TEST_F(FileTreeTest, ConflictCopyIsNamedAfterTheDeviceThatWroteIt) {
    put(as_alice(), "Docs/a.txt", "v1");
    auto out = put(as_bob(), "Docs/a.txt", "v2");
    // Alice's device wrote v1, the version moved aside; the uploader's device is not the one
    // named.
    EXPECT_NE(out.conflict_path.find("conflict from alpha "), std::string::npos) << out.conflict_path;
}

TEST_F(FileTreeTest, DeleteLeavesATombstoneAndCanBeUndoneByAnUpload) {
    put(as_alice(), "Docs/a.txt", "v1");
    auto answer = services.tree.delete_file(as_alice(), "Docs/a.txt", true);
    // The upload was revision 1 and the tombstone takes the next. The refused deletions below take
    // none, so the last upload gets 3.
    EXPECT_EQ(answer["rev"], 2);
    EXPECT_EQ(answer["moved"], true);
    auto tomb = services.tree.stat("Docs/a.txt");
    ASSERT_TRUE(tomb);
    EXPECT_TRUE(tomb->deleted);
    // The tombstone keeps the hash of the deleted content, which still leads to its blob.
    EXPECT_EQ(tomb->sha256, sha256_hex("v1"));
    EXPECT_TRUE(services.blobs.has(sha256_hex("v1")));  // bytes stay in the trash

    // Caught by hand because the body is checked as well as the status.
    try {
        services.tree.delete_file(as_alice(), "Docs/a.txt", false);
        ADD_FAILURE() << "deleted twice";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.body()["already_gone"], true);
    }
    EXPECT_EQ(status_of([&] { services.tree.delete_file(as_alice(), "Docs/never.txt", false); }), 404);

    // Uploading onto a tombstone is no conflict, whatever the base.
    auto back = put(as_bob(), "Docs/a.txt", "v2", sha256_hex("v1"));
    EXPECT_FALSE(back.conflict);
    EXPECT_EQ(back.rev, 3);
    EXPECT_EQ(content_of("Docs/a.txt"), "v2");
}

TEST_F(FileTreeTest, QuotaCountsTheLiveBytesEachUserWrote) {
    const std::int64_t quota = 10;
    put(as_alice(quota), "Docs/a.txt", "123456");              // alice: 6
    put(as_alice(quota), "Docs/a.txt", "12345678", sha256_hex("123456"));  // replaces her own: 8
    EXPECT_EQ(services.tree.usage(alice).bytes, 8);
    EXPECT_EQ(services.tree.usage(alice).files, 1);
    // 8 bytes are counted already and 3 more make 11, over the quota of 10.
    EXPECT_EQ(status_of([&] { put(as_alice(quota), "Docs/b.txt", "123"); }), 413);
    EXPECT_EQ(status_of([&] { services.tree.check_quota(as_alice(quota), "Docs/b.txt", 3); }), 413);
    // Her own 8 bytes at this path would be replaced, so they do not count against the new 10,
    // which just fit.
    EXPECT_EQ(status_of([&] { services.tree.check_quota(as_alice(quota), "Docs/a.txt", 10); }), 200);
    EXPECT_EQ(content_of("Docs/b.txt"), "<none>");

    // A conflict keeps the other version, so it counts in full.
    EXPECT_EQ(status_of([&] { put(as_alice(quota), "Docs/a.txt", "abc"); }), 413);
    // Someone else replacing her file frees her bytes.
    put(as_bob(), "Docs/a.txt", "bob", sha256_hex("12345678"));
    EXPECT_EQ(services.tree.usage(alice).bytes, 0);
    EXPECT_EQ(services.tree.usage(bob).bytes, 3);
    // Alice deletes, but the bytes freed are bob's, since he wrote the live version.
    services.tree.delete_file(as_alice(), "Docs/a.txt", false);
    EXPECT_EQ(services.tree.usage(bob).bytes, 0);
    EXPECT_EQ(services.tree.usage(bob).files, 0);
}

TEST_F(FileTreeTest, FoldersAreCreatedKeptAndRemoved) {
    auto made = services.tree.make_folder("Team/Empty/Deeper");
    EXPECT_EQ(made["created"], true);
    EXPECT_EQ(services.tree.make_folder("Team/Empty/Deeper")["created"], false);
    put(as_alice(), "Team/Full/a.txt", "x");

    // Parents are created along the way, and uploading a.txt was enough to create Team/Full.
    auto manifest = nlohmann::json::parse(services.tree.manifest_json(Access(true, {})));
    EXPECT_EQ(manifest["folders"],
              nlohmann::json({"Team", "Team/Empty", "Team/Empty/Deeper", "Team/Full"}));

    try {
        services.tree.delete_folder("Team");
        ADD_FAILURE() << "removed a folder holding files";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.body()["kept"], true);
    }
    // Counts Team/Empty itself and Deeper inside it.
    EXPECT_EQ(services.tree.delete_folder("Team/Empty")["removed"], 2);
    try {
        services.tree.delete_folder("Team/Empty");
        ADD_FAILURE() << "removed twice";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.body()["already_gone"], true);
    }
    // A folder holding only tombstones may go.
    services.tree.delete_file(as_alice(), "Team/Full/a.txt", false);
    EXPECT_EQ(services.tree.delete_folder("Team/Full")["removed"], 1);
}

TEST_F(FileTreeTest, AFileAndAFolderCannotShareAName) {
    services.tree.make_folder("Docs/sub");
    put(as_alice(), "Docs/file", "x");
    // Two uploads, then two folder creations. In each pair the first clashes on the full path, the
    // second on a parent that is a file.
    EXPECT_EQ(status_of([&] { put(as_alice(), "Docs/sub", "y"); }), 400);
    EXPECT_EQ(status_of([&] { put(as_alice(), "Docs/file/inner.txt", "y"); }), 400);
    EXPECT_EQ(status_of([&] { services.tree.make_folder("Docs/file"); }), 400);
    EXPECT_EQ(status_of([&] { services.tree.make_folder("Docs/file/x"); }), 400);
}

TEST_F(FileTreeTest, ManifestShowsOnlyWhatTheUserMaySee) {
    put(as_alice(), "notes.txt", "root");
    put(as_alice(), "Team/a.txt", "a");
    put(as_alice(), "Team/Board/b.txt", "b");
    put(as_alice(), "Other/c.txt", "c");
    services.tree.delete_file(as_alice(), "Team/a.txt", false);
    services.tree.make_folder("Private");
    services.tree.pin("Team/Board");
    services.tree.pin("Other");

    // The rule for the deeper folder wins over the one for Team, and paths without a rule are
    // hidden from this user.
    Access user(false, {{"Team", "rw"}, {"Team/Board", "none"}});
    auto m = nlohmann::json::parse(services.tree.manifest_json(user));
    std::vector<std::string> paths;
    for (auto& f : m["files"]) paths.push_back(f["path"]);
    EXPECT_EQ(paths, std::vector<std::string>{"Team/a.txt"});
    EXPECT_EQ(m["files"][0]["deleted"], true);
    EXPECT_EQ(m["files"][0]["sha256"], sha256_hex("a"));
    // Private and Other have no rule and Team/Board is refused, so neither those folders nor the
    // two pins show.
    EXPECT_EQ(m["folders"], nlohmann::json({"Team"}));
    EXPECT_EQ(m["online_only"], nlohmann::json::array());
    // Four uploads and one deletion; the new folder and the pins take no revision.
    EXPECT_EQ(m["max_rev"], 5);

    auto all = nlohmann::json::parse(services.tree.manifest_json(Access(true, {})));
    EXPECT_EQ(all["files"].size(), 4u);
    // The order is case-sensitive, capitals first; ignoring case would put notes.txt ahead of
    // Other.
    EXPECT_EQ(all["files"][0]["path"], "Other/c.txt");
    // A quarter second is exact in binary, so the time can be compared for equality after storage
    // and JSON.
    EXPECT_EQ(all["files"][0]["mtime"], 1700000000.25);
    // Sorted by path, not in the order they were pinned.
    EXPECT_EQ(all["online_only"], nlohmann::json({"Other", "Team/Board"}));
}

TEST_F(FileTreeTest, EnumerateListsVisibleChildrenFoldersFirst) {
    put(as_alice(), "Team/z.txt", "z");
    put(as_alice(), "Team/Sub/deep.txt", "d");
    put(as_alice(), "Team/Hidden/h.txt", "h");
    put(as_alice(), "top.txt", "t");
    Access user(false, {{"Team", "rw"}, {"Team/Hidden", "none"}});
    auto team = services.tree.enumerate(user, "Team");
    EXPECT_EQ(team["folders"].size(), 1u);
    EXPECT_EQ(team["folders"][0]["name"], "Sub");
    // Direct children only: deep.txt lies in Sub and is not listed here.
    ASSERT_EQ(team["files"].size(), 1u);
    EXPECT_EQ(team["files"][0]["path"], "Team/z.txt");
    auto root = services.tree.enumerate(user, "");
    EXPECT_EQ(root["folders"].size(), 1u);
    EXPECT_EQ(root["files"].size(), 0u);  // loose files: administrators only
    EXPECT_EQ(services.tree.enumerate(Access(true, {}), "")["files"].size(), 1u);
    // This user gets the same 403 for a refused folder and for a missing one, so the answer does
    // not tell them apart; an administrator gets 404.
    EXPECT_EQ(status_of([&] { services.tree.enumerate(user, "Team/Hidden"); }), 403);
    EXPECT_EQ(status_of([&] { services.tree.enumerate(user, "Nope"); }), 403);  // hidden says nothing
    EXPECT_EQ(status_of([&] { services.tree.enumerate(Access(true, {}), "Nope"); }), 404);
}

}  // namespace
}  // namespace lumvale::server
