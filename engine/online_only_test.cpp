/*
 * Checks path matching, removal and the reading of the configuration list. The removal tests build
 * a real folder plus hand-made local, server and base maps, then look at the disk, the printed
 * lines and the maps, since apply_online_only changes all of them.
 */
#include "engine/online_only.h"

#include <gtest/gtest.h>

#include "engine/paths.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

TEST(IsOnlineOnly, FoldersSubfoldersAndFiles) {
    std::vector<std::string> entries{"Archive", "Docs/Old", "Big/file.iso"};
    struct Case {
        const char* path;
        // Each near miss shares a prefix with an entry but not a whole path component: Archive2 is
        // not below Archive, and file.iso2 is not file.iso.
        bool hit;
    } cases[] = {{"Archive", true},      {"Archive/x.txt", true},  {"Archive2/x.txt", false},
                 {"Docs/Old/a", true},   {"Docs/Older/a", false},  {"Docs/a", false},
                 {"Big/file.iso", true}, {"Big/file.iso2", false}};
    for (const auto& c : cases) EXPECT_EQ(is_online_only(c.path, entries), c.hit) << c.path;
}

TEST(ApplyOnlineOnly, RemovesOnlyFilesTheServerHoldsIdentically) {
    TestDir d;
    Store store(d.path().string());
    d.write("Archive/same.txt", "same");
    d.write("Archive/edited.txt", "edited here");
    d.write("Keep/k.txt", "k");
    // One file for each outcome: same.txt matches the server and is removed, edited.txt differs
    // and is kept, and Keep/k.txt lies outside the entry and is left alone.
    FileMap local{{"Archive/same.txt", {sha256_digest_of("same"), 4, 1}},
                  {"Archive/edited.txt", {sha256_digest_of("edited here"), 11, 1}},
                  {"Keep/k.txt", {sha256_digest_of("k"), 1, 1}}};
    auto live = [](const std::string& p, const std::string& body) {
        ManifestEntry e;
        e.path = p;
        e.sha256 = sha256_digest_of(body);
        e.size = static_cast<std::int64_t>(body.size());
        e.mtime = 1;
        return e;
    };
    RemoteMap remote{{"Archive/same.txt", live("Archive/same.txt", "same")},
                     {"Archive/edited.txt", live("Archive/edited.txt", "server version")},
                     {"Archive/only-server.txt", live("Archive/only-server.txt", "s")},
                     {"Keep/k.txt", live("Keep/k.txt", "k")}};
    SyncState state;
    state.files = local;
    // Has a base and a server record but no local file, so only the final sweeps over the maps can
    // drop it.
    state.files["Archive/only-server.txt"] = {sha256_digest_of("s"), 1, 1};

    testing::internal::CaptureStdout();
    apply_online_only(store, {"Archive"}, state, local, remote);
    std::string out = testing::internal::GetCapturedStdout();

    // The digest is the same on both sides, so deleting the local copy loses nothing.
    EXPECT_FALSE(fs::exists(d.path() / "Archive/same.txt"));
    EXPECT_EQ(d.read("Archive/edited.txt"), "edited here");  // never deleted: not safely on the server
    EXPECT_NE(out.find("  ☁ online-only: Archive/same.txt (removed from this PC, still on server)"), std::string::npos);
    EXPECT_NE(out.find("  ! Archive/edited.txt is in an online-only folder but not safely on the server — kept on this PC"),
              std::string::npos);
    // Only Keep/k.txt is left in each map. edited.txt leaves them as well although its file stays
    // on disk, so the rest of the pass does not see it.
    EXPECT_EQ(local.size(), 1u);
    EXPECT_EQ(remote.size(), 1u);
    EXPECT_EQ(state.files.size(), 1u);
    EXPECT_TRUE(state.files.count("Keep/k.txt"));
}

TEST(ApplyOnlineOnly, DryRunTouchesNothingOnDisk) {
    TestDir d;
    Store store(d.path().string());
    d.write("A/x.txt", "x");
    FileMap local{{"A/x.txt", {sha256_digest_of("x"), 1, 1}}};
    // The entry has no size or time; the digest and the deleted flag are enough for the decision.
    ManifestEntry e;
    e.path = "A/x.txt";
    e.sha256 = sha256_digest_of("x");
    RemoteMap remote{{"A/x.txt", e}};
    SyncState state;
    testing::internal::CaptureStdout();
    apply_online_only(store, {"A"}, state, local, remote, false, true);
    // Compares the whole output, so any further line, such as a report of a removal, would fail
    // the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  would make online-only: A/x.txt\n");
    EXPECT_TRUE(fs::exists(d.path() / "A/x.txt"));
}

TEST(OnlineOnlyEntries, SortedStringsOnly) {
    // The number and the empty string are dropped, and the repeated "a" appears once.
    nlohmann::json conf = {{"online_only", {"b", 3, "a", "", "a"}}};
    EXPECT_EQ(online_only_entries(conf), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(online_only_entries(nlohmann::json::object()).empty());
}
