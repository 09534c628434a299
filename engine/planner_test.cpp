#include "engine/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace lumvale;

namespace {

const std::string H0(64, '0');  // the base content
const std::string H1(64, '1');  // a local edit
const std::string H2(64, '2');  // a server edit

// The hashes are written as their 64 hex digits.
Sha256Digest digest(const std::string& hex) { return Sha256Digest::from_hex(hex).value(); }

FileRecord record(const std::string& sha) { return FileRecord{digest(sha), 10, 1700000000.5}; }

ManifestEntry live_entry(const std::string& path, const std::string& sha) {
    return ManifestEntry{path, digest(sha), 10, 1700000100.25, false, 7};
}
ManifestEntry tombstone(const std::string& path, const std::string& sha) {
    return ManifestEntry{path, digest(sha), 10, 1700000100.25, true, 8};
}

enum class Remote { none, live, tomb };
enum class Detail { empty, entry };

std::string text_of(const Plan& plan) { return nlohmann::json(plan).dump(); }

// One row of the decision table for the path "Team/f.txt" under the grant
// Team -> level. `base`, `local` and `remote_sha` are hashes or nullopt.
struct DecisionCase {
    const char* row;
    std::optional<std::string> base;
    std::optional<std::string> local;
    Remote remote;
    std::string remote_sha;
    std::vector<std::string> levels;
    std::optional<ActionKind> kind;
    Detail detail;
};

const std::vector<std::string> ANY = {"rw", "ro", "read"};  // "read": an unknown level counts as read-only
const std::vector<std::string> RW = {"rw"};
const std::vector<std::string> NOT_RW = {"ro", "read"};

}  // namespace

TEST(PlanSync, DecisionTable) {
    using K = ActionKind;
    const std::vector<DecisionCase> cases = {
        // In sync: L equals R, whatever the base says.
        {"in sync: all equal", H0, H0, Remote::live, H0, ANY, std::nullopt, Detail::empty},
        {"in sync: same edit on both sides", H0, H1, Remote::live, H1, ANY, std::nullopt, Detail::empty},
        {"in sync: equal but untracked", std::nullopt, H1, Remote::live, H1, ANY, std::nullopt, Detail::empty},
        {"in sync: gone everywhere", H0, std::nullopt, Remote::tomb, H0, ANY, std::nullopt, Detail::empty},
        {"in sync: gone, no tombstone", H0, std::nullopt, Remote::none, "", ANY, std::nullopt, Detail::empty},
        // Local unchanged, remote changed.
        {"1 remote edit, live", H0, H0, Remote::live, H2, ANY, K::download, Detail::entry},
        {"1 new server file", std::nullopt, std::nullopt, Remote::live, H2, ANY, K::download, Detail::entry},
        {"2 tombstone, local file", H0, H0, Remote::tomb, H0, ANY, K::delete_local, Detail::empty},
        {"2 entry absent, local file", H0, H0, Remote::none, "", ANY, K::delete_local, Detail::empty},
        // Row 3 ("neither") cannot be reached: without base and local file a
        // missing live entry equals the local side. Its nearest inputs:
        {"3 tombstone of a never-seen file", std::nullopt, std::nullopt, Remote::tomb, H2, ANY, std::nullopt, Detail::empty},
        // Local changed, remote unchanged, read-only.
        {"4 new local file, no entry", std::nullopt, H1, Remote::none, "", NOT_RW, std::nullopt, Detail::empty},
        {"5 local edit, live entry", H0, H1, Remote::live, H0, NOT_RW, K::ro_localchange, Detail::entry},
        {"5 local deletion, live entry", H0, std::nullopt, Remote::live, H0, NOT_RW, K::ro_localchange, Detail::entry},
        {"5 new local file over a tombstone", std::nullopt, H1, Remote::tomb, H0, NOT_RW, K::ro_localchange, Detail::entry},
        // Local changed, remote unchanged, read-write.
        {"6 local edit", H0, H1, Remote::live, H0, RW, K::upload, Detail::empty},
        {"6 new local file", std::nullopt, H1, Remote::none, "", RW, K::upload, Detail::empty},
        {"6 new local file over a tombstone", std::nullopt, H1, Remote::tomb, H0, RW, K::upload, Detail::empty},
        {"7 local deletion", H0, std::nullopt, Remote::live, H0, RW, K::delete_remote, Detail::empty},
        // Row 8 cannot be reached: an unchanged remote under a base record is
        // a live entry, which is row 7.
        // Both changed.
        {"9 both edited", H0, H1, Remote::live, H2, ANY, K::conflict, Detail::entry},
        {"9 both created differently", std::nullopt, H1, Remote::live, H2, ANY, K::conflict, Detail::entry},
        {"10 local edit, server tombstone", H0, H1, Remote::tomb, H0, RW, K::upload, Detail::empty},
        {"10 local edit, entry absent", H0, H1, Remote::none, "", RW, K::upload, Detail::empty},
        {"11 local edit, server tombstone", H0, H1, Remote::tomb, H0, NOT_RW, K::ro_localchange, Detail::empty},
        {"11 local edit, entry absent", H0, H1, Remote::none, "", NOT_RW, K::ro_localchange, Detail::empty},
        {"12 local deletion, server edit", H0, std::nullopt, Remote::live, H2, ANY, K::download, Detail::entry},
        // Row 13 ("neither") is settled as in sync: see "gone everywhere".
    };
    const std::string path = "Team/f.txt";
    for (const auto& c : cases) {
        for (const auto& level : c.levels) {
            SCOPED_TRACE(std::string("row ") + c.row + ", level " + level);
            FileMap prev, local;
            RemoteMap remote;
            if (c.base) prev[path] = record(*c.base);
            if (c.local) local[path] = record(*c.local);
            std::optional<ManifestEntry> entry;
            if (c.remote == Remote::live) entry = live_entry(path, c.remote_sha);
            if (c.remote == Remote::tomb) entry = tombstone(path, c.remote_sha);
            if (entry) remote[path] = *entry;

            Plan plan = plan_sync(prev, local, remote, {{"Team", level}}, false);

            if (!c.kind) {
                EXPECT_TRUE(plan.empty()) << text_of(plan);
                continue;
            }
            ASSERT_EQ(plan.size(), 1u) << text_of(plan);
            ActionDetail want_detail = std::monostate{};
            if (c.detail == Detail::entry) want_detail = *entry;
            EXPECT_EQ(plan[0], (Action{*c.kind, path, want_detail})) << text_of(plan);
        }
    }
}

TEST(PlanSync, AdministratorWritesEverywhere) {
    // A read-only grant does not bind an administrator: a local edit uploads.
    FileMap prev{{"Team/f.txt", record(H0)}};
    FileMap local{{"Team/f.txt", record(H1)}};
    RemoteMap remote{{"Team/f.txt", live_entry("Team/f.txt", H0)}};
    Plan plan = plan_sync(prev, local, remote, {{"Team", "ro"}}, true);
    ASSERT_EQ(plan.size(), 1u) << text_of(plan);
    EXPECT_EQ(plan[0].kind, ActionKind::upload);
}

TEST(PlanSync, InvisiblePathsAreLeftAlone) {
    const Grants perms = {{"*", "ro"}, {"Team", "rw"}, {"Team/Board", "none"}};
    FileMap prev{{"Team/Board/y.doc", record(H0)}};
    FileMap local{{"Team/Board/y.doc", record(H1)}, {"notes.txt", record(H1)}};
    RemoteMap remote{{"Team/Board/y.doc", live_entry("Team/Board/y.doc", H2)},
                     {"root.txt", live_entry("root.txt", H2)}};
    EXPECT_TRUE(plan_sync(prev, local, remote, perms, false).empty());

    // The same loose root files are planned normally for an administrator.
    Plan admin = plan_sync({}, {{"notes.txt", record(H1)}}, {}, {}, true);
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0], (Action{ActionKind::upload, "notes.txt", {}}));
}

TEST(PlanSync, SortsByCodePoint) {
    FileMap local;
    // Byte (code point) order, not case-folded and not UTF-16 order: U+FF61
    // sorts before U+1F600, whose UTF-16 surrogates would sort first.
    const std::vector<std::string> want = {
        "B.txt", "Team/a b", "Team/a.b", "Team/a/b", "Team/z", "Team/\xC3\xA9",
        "Team/\xEF\xBD\xA1", "Team/\xF0\x9F\x98\x80", "a.txt",
    };
    for (auto it = want.rbegin(); it != want.rend(); ++it) local[*it] = record(H1);
    Plan plan = plan_sync({}, local, {}, {}, true);
    std::vector<std::string> got;
    for (const auto& a : plan) got.push_back(a.path);
    EXPECT_EQ(got, want);
}

TEST(PlanSync, SortsManyPathsWithSharedPrefixesLikeAPlainByteSort) {
    // Long shared prefixes, prefixes of one another and multi-byte
    // characters across every 8-byte boundary.
    const std::vector<std::string> pieces = {"a", "b", "/", " ", "Z", "abcdefgh", "\xC3\xA9",
                                             "\xF0\x9F\x98\x80", "\xEF\xBD\xA1", "~",
                                             std::string(1, '\0')};
    std::mt19937 rng(7);
    FileMap local;
    RemoteMap remote;
    for (int i = 0; i < 5000; ++i) {
        std::string path = "Shared/prefix/";
        int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) path += pieces[rng() % pieces.size()];
        if (i % 2) {
            local[path] = record(H1);
        } else {
            remote[path] = live_entry(path, H2);
        }
    }
    std::vector<std::string> want;
    for (const auto& [p, _] : local) want.push_back(p);
    for (const auto& [p, _] : remote) {
        if (!local.count(p)) want.push_back(p);
    }
    std::sort(want.begin(), want.end());

    Plan plan = plan_sync({}, local, remote, {}, true);
    std::vector<std::string> got;
    for (const auto& a : plan) got.push_back(a.path);
    EXPECT_EQ(got, want);
}

TEST(PlanSync, MarksRemoteDeletionsWhoseContentIsUploadedElsewhereAsMoved) {
    const std::string HB(64, 'b');
    FileMap prev{{"Old/a.pdf", record(H1)}, {"Old/b.pdf", record(HB)}};
    FileMap local{{"New/a.pdf", record(H1)}};
    RemoteMap remote{{"Old/a.pdf", live_entry("Old/a.pdf", H1)},
                     {"Old/b.pdf", live_entry("Old/b.pdf", HB)}};
    Plan plan = plan_sync(prev, local, remote, {{"*", "rw"}}, false);
    const Plan want = {
        {ActionKind::upload, "New/a.pdf", {}},
        {ActionKind::delete_remote, "Old/a.pdf", MovedDetail{true}},
        {ActionKind::delete_remote, "Old/b.pdf", MovedDetail{false}},
    };
    EXPECT_EQ(plan, want) << text_of(plan);
    EXPECT_TRUE(plan[1].moved());
    EXPECT_FALSE(plan[2].moved());
}

TEST(PlanSync, DeletionsOfAPlanWithoutUploadsKeepAnEmptyDetail) {
    FileMap prev{{"Old/a.pdf", record(H1)}};
    RemoteMap remote{{"Old/a.pdf", live_entry("Old/a.pdf", H1)}};
    Plan plan = plan_sync(prev, {}, remote, {{"*", "rw"}}, false);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0], (Action{ActionKind::delete_remote, "Old/a.pdf", std::monostate{}}));
    EXPECT_FALSE(plan[0].moved());
}

TEST(ResolveLevel, MostSpecificWholeSegmentGrantWins) {
    const Grants perms = {{"*", "ro"}, {"Team", "rw"}, {"Team/Board", "none"}, {"Doc", "rw"}};
    const struct {
        const char* path;
        std::optional<std::string> level;
    } cases[] = {
        {"Team/x.doc", "rw"},
        {"Team", "rw"},
        {"Team/Board/y.doc", std::nullopt},
        {"Team/Board", std::nullopt},
        {"Team/Boardroom/y.doc", "rw"},
        {"Other/z.doc", "ro"},
        {"Teamwork/a", "ro"},
        {"Docs/a.txt", "ro"},  // "Doc" must match whole segments
        {"Doc/a.txt", "rw"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_level(perms, c.path), c.level) << c.path;
    }
}

TEST(ResolveLevel, NoCoveringGrantOrNoneMeansNothing) {
    EXPECT_EQ(resolve_level({}, "Team/a"), std::nullopt);
    EXPECT_EQ(resolve_level({{"Team", "rw"}}, "Other/a"), std::nullopt);
    EXPECT_EQ(resolve_level({{"*", "none"}, {"Team", "ro"}}, "Other/a"), std::nullopt);
    EXPECT_EQ(resolve_level({{"*", "none"}, {"Team", "ro"}}, "Team/a"), "ro");
    // Another level text passes through (and counts as read-only to the planner).
    EXPECT_EQ(resolve_level({{"Team", "audit"}}, "Team/a"), "audit");
}

TEST(ResolveLevel, ALaterGrantReplacesOnlyWhenStrictlyMoreSpecific) {
    EXPECT_EQ(resolve_level({{"Team", "rw"}, {"Team", "ro"}}, "Team/a"), "rw");
    EXPECT_EQ(resolve_level({{"*", "rw"}, {"*", "ro"}}, "Team/a"), "rw");
    EXPECT_EQ(resolve_level({{"Team/a", "ro"}, {"Team", "rw"}}, "Team/a/b"), "ro");
}

TEST(AccessLevel, AdministratorsRootFilesAndGrants) {
    const Grants perms = {{"*", "rw"}, {"Team/Board", "none"}};
    EXPECT_EQ(access_level(perms, true, "notes.txt"), "rw");
    EXPECT_EQ(access_level(perms, true, "Team/Board/deep/y.doc"), "rw");
    EXPECT_EQ(access_level({}, true, "Team/x"), "rw");
    EXPECT_EQ(access_level(perms, false, "notes.txt"), std::nullopt);
    EXPECT_EQ(access_level(perms, false, "Team/Board/y.doc"), std::nullopt);
    EXPECT_EQ(access_level(perms, false, "Team/x"), "rw");
}

TEST(GrantsFromJson, KeepsEveryGrantAndRejectsBadLevels) {
    auto perms = nlohmann::ordered_json::parse(R"({"*": "ro", "Team": "rw", "Team/Board": "none"})");
    EXPECT_EQ(grants_from_json(perms),
              (Grants{{"*", "ro"}, {"Team", "rw"}, {"Team/Board", "none"}}));
    EXPECT_EQ(grants_from_json(nlohmann::json::object()), Grants{});
    EXPECT_THROW(grants_from_json(nlohmann::json::parse(R"({"Team": 1})")), std::invalid_argument);
    EXPECT_THROW(grants_from_json(nlohmann::json::parse(R"(["Team"])")), std::invalid_argument);
    EXPECT_THROW(grants_from_json(nlohmann::json(nullptr)), std::invalid_argument);
}

namespace {

struct PlanInputs {
    FileMap prev, local;
    RemoteMap remote;
};

// `count` paths with every kind of change, in a read-write area, a
// read-only one, a hidden one and the root; more than half share one long
// prefix and the rest spread over a few folders, so runs of equal leading
// bytes too large to share among threads occur beside small ones. Each map
// gets `buckets` buckets.
PlanInputs mixed_inputs(int count, std::size_t buckets) {
    PlanInputs in;
    in.prev.rehash(buckets);
    in.local.rehash(buckets);
    in.remote.rehash(buckets);
    const std::vector<std::string> areas = {"Team/a-rather-long-shared-folder-name/", "Team/",
                                            "Ro/", "Hidden/", ""};
    std::mt19937 rng(11);
    for (int i = 0; i < count; ++i) {
        const std::string& area = areas[i % 9 < 5 ? 0 : i % 9 - 4];
        const std::string path =
            area + "f" + std::to_string(rng() % 1000) + "/" + std::to_string(i);
        // Four digits, zero-padded so every hash has its 64.
        std::string h = std::to_string(i).substr(0, 4);
        h.insert(0, 4 - h.size(), '0');
        const std::string base = std::string(60, 'b') + h;
        const std::string edit = std::string(60, 'e') + h;
        switch (rng() % 9) {
            case 0:  // unchanged
                in.prev[path] = record(base), in.local[path] = record(base);
                in.remote[path] = live_entry(path, base);
                break;
            case 1:  // local edit
                in.prev[path] = record(base), in.local[path] = record(edit);
                in.remote[path] = live_entry(path, base);
                break;
            case 2:  // both edited
                in.prev[path] = record(base), in.local[path] = record(edit);
                in.remote[path] = live_entry(path, H2);
                break;
            case 3:  // new on either side
                if (i % 2)
                    in.local[path] = record(edit);
                else
                    in.remote[path] = live_entry(path, edit);
                break;
            case 4:  // deleted here, its content uploaded under another path half of the time
                in.prev[path] = record(base), in.remote[path] = live_entry(path, base);
                if (i % 2) in.local[path + ".moved"] = record(base);
                break;
            case 5:  // deleted on the server
                in.prev[path] = record(base), in.local[path] = record(base);
                in.remote[path] = tombstone(path, base);
                break;
            case 6:  // gone everywhere but the base
                in.prev[path] = record(base);
                break;
            case 7:  // local edit, entry gone from the manifest
                in.prev[path] = record(base), in.local[path] = record(edit);
                break;
            default:  // the same new file on both sides, untracked
                in.local[path] = record(edit), in.remote[path] = live_entry(path, edit);
        }
    }
    return in;
}

}  // namespace

TEST(PlanSync, LargePlansSharedAmongThreadsMatchTheOneThreadPlan) {
    const Grants perms = {{"*", "rw"}, {"Ro", "ro"}, {"Hidden", "none"}};
    // Equal bucket counts let the planner join the maps bucket by bucket;
    // unequal ones make it look paths up.
    PlanInputs aligned = mixed_inputs(50000, 70000);
    ASSERT_EQ(aligned.prev.bucket_count(), aligned.remote.bucket_count());
    ASSERT_EQ(aligned.local.bucket_count(), aligned.remote.bucket_count());
    PlanInputs unaligned = aligned;
    unaligned.prev.rehash(aligned.prev.bucket_count() * 3);
    ASSERT_NE(unaligned.prev.bucket_count(), unaligned.remote.bucket_count());

    const Plan want = detail::plan_sync_on_threads(unaligned.prev, unaligned.local,
                                                   unaligned.remote, perms, false, 1);
    std::map<ActionKind, int> kinds;
    int moved = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (i > 0) {
            ASSERT_LT(want[i - 1].path, want[i].path) << "at " << i;
        }
        ++kinds[want[i].kind];
        moved += want[i].moved();
    }
    EXPECT_EQ(kinds.size(), 6u);  // every kind occurs
    EXPECT_GT(moved, 0);

    struct Case {
        const char* name;
        const PlanInputs& in;
        unsigned threads;
    };
    const std::vector<Case> cases = {
        {"aligned, 1 thread", aligned, 1},    {"aligned, 2 threads", aligned, 2},
        {"aligned, 3 threads", aligned, 3},   {"lookups, 2 threads", unaligned, 2},
        {"lookups, 4 threads", unaligned, 4},
    };
    for (const Case& c : cases) {
        const Plan got = detail::plan_sync_on_threads(c.in.prev, c.in.local, c.in.remote, perms,
                                                      false, c.threads);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(got[i] == want[i])
                << c.name << ": action " << i << " is " << nlohmann::json(got[i]).dump()
                << ", want " << nlohmann::json(want[i]).dump();
        }
    }
    EXPECT_TRUE(plan_sync(aligned.prev, aligned.local, aligned.remote, perms, false) == want);

    // A pass aligns maps that were sized apart; the plan does not change.
    PlanInputs realigned = unaligned;
    realigned.local.rehash(aligned.local.bucket_count() * 7);
    align_buckets(realigned.prev, realigned.local, realigned.remote);
    EXPECT_EQ(realigned.prev.bucket_count(), realigned.remote.bucket_count());
    EXPECT_EQ(realigned.local.bucket_count(), realigned.remote.bucket_count());
    EXPECT_GE(realigned.remote.bucket_count(), aligned.local.bucket_count() * 7);
    EXPECT_TRUE(realigned.prev == unaligned.prev && realigned.local == unaligned.local &&
                realigned.remote == unaligned.remote);
    EXPECT_TRUE(plan_sync(realigned.prev, realigned.local, realigned.remote, perms, false) == want);
}

TEST(PlanSync, AlignBucketsLeavesSmallMapsAsTheyAre) {
    FileMap prev{{"Team/a", record(H0)}}, local;
    RemoteMap remote;
    local.rehash(1000);
    const std::size_t before = local.bucket_count();
    align_buckets(prev, local, remote);
    EXPECT_EQ(local.bucket_count(), before);
    EXPECT_NE(prev.bucket_count(), before);
}
