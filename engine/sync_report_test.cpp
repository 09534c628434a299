#include "engine/sync_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "engine/paths.h"

using namespace lumvale;

namespace {
// Contents told apart by a tag, hashed as content would be.
Sha256Digest digest(const std::string& tag) { return sha256_digest_of(tag); }

ManifestEntry entry(const std::string& path, const std::string& tag, bool deleted = false) {
    ManifestEntry e;
    e.path = path;
    e.sha256 = digest(tag);
    e.deleted = deleted;
    return e;
}
}  // namespace

TEST(StaleClaims, ReasonsAndExemptions) {
    FileMap files{{"gone.txt", {digest("h1"), 1, 1}},     {"trash.txt", {digest("h2"), 1, 1}},   {"changed.txt", {digest("h3"), 1, 1}},
                  {"ok.txt", {digest("h4"), 1, 1}},       {"confirmed.txt", {digest("h5"), 1, 1}}, {"hidden.txt", {digest("h6"), 1, 1}},
                  {"nohash.txt", {Sha256Digest(), 1, 1}}};
    RemoteMap remote{{"trash.txt", entry("trash.txt", "h2", true)},
                     {"changed.txt", entry("changed.txt", "other")},
                     {"ok.txt", entry("ok.txt", "h4")}};
    auto claims = stale_claims(files, remote, {"confirmed.txt"}, [](const std::string& p) { return p == "hidden.txt"; });
    std::vector<std::pair<std::string, std::string>> expect = {
        {"changed.txt", "the server has a different version"},
        {"gone.txt", "not on the server"},
        {"trash.txt", "deleted - bytes are only in the trash"},
    };
    EXPECT_EQ(claims, expect);
}

// A folder large enough to be judged on several threads: every claim is
// found once, exemptions hold in every share, and the claims come sorted.
TEST(StaleClaims, LargeFolderJudgedInShares) {
    constexpr int FILES = 60000;
    FileMap files;
    RemoteMap remote;
    std::vector<std::string> confirmed_paths;
    std::set<std::string> left_alone;
    std::vector<std::pair<std::string, std::string>> expect;
    for (int i = 0; i < FILES; ++i) {
        const std::string path = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".txt";
        files.emplace(path, FileRecord{digest(path), 1, 1});
        if (i % 1000 == 7) {
            expect.emplace_back(path, "not on the server");
            continue;
        }
        const bool differs = i % 1000 == 11 || i % 1000 == 13 || i % 1000 == 17;
        remote.emplace(path, entry(path, differs ? "other" : path));
        if (i % 1000 == 13) {
            confirmed_paths.push_back(path);  // uploaded by this pass
        } else if (i % 1000 == 17) {
            left_alone.insert(path);
        } else if (differs) {
            expect.emplace_back(path, "the server has a different version");
        }
    }
    std::sort(confirmed_paths.begin(), confirmed_paths.end());
    std::sort(expect.begin(), expect.end());
    const std::vector<std::string_view> confirmed(confirmed_paths.begin(), confirmed_paths.end());
    std::atomic<int> asked{0};
    auto skip = [&](const std::string& p) {
        ++asked;
        return left_alone.count(p) > 0;
    };
    EXPECT_EQ(stale_claims(files, remote, confirmed, skip), expect);
    // Only paths that would otherwise be claims are asked about (3 of every
    // 1000: the missing one and the two differing ones not confirmed).
    EXPECT_EQ(asked.load(), 3 * FILES / 1000);
}

TEST(NotSyncedMessage, Table) {
    struct Case {
        const char* what;
        std::set<std::string> failed, stuck;
        std::vector<std::pair<std::string, std::string>> lying;
        std::string expect;
        // Last and with a default, so rows without unsynced paths can end at `expect`.
        std::vector<std::pair<std::string, std::string>> unsynced = {};
    } cases[] = {
        {"nothing wrong", {}, {}, {}, ""},
        {"two failed transfers",
         {"b.txt", "a.txt"},
         {},
         {},
         "This folder is NOT fully in sync: 2 files did not transfer. Nothing here was deleted; syncing keeps "
         "retrying. For example: a.txt, b.txt"},
        {"seven failures show four and the rest counted",
         {"1", "2", "3", "4", "5", "6", "7"},
         {},
         {},
         "This folder is NOT fully in sync: 7 files did not transfer. Nothing here was deleted; syncing keeps "
         "retrying. For example: 1, 2, 3, 4, and 3 more"},
        {"every part, singular, duplicates dropped",
         {"x"},
         {"x"},
         {{"y", "not on the server"}},
         "This folder is NOT fully in sync: 1 file did not transfer, 1 file the server cannot provide (skipped "
         "after repeated failures), 1 tracked file no longer on the server. Nothing here was deleted; syncing "
         "keeps retrying. For example: x, y (not on the server)"},
        {"paths left alone, with their reasons",
         {},
         {},
         {},
         "This folder is NOT fully in sync: 2 items cannot be synced. Nothing here was deleted; syncing keeps "
         "retrying. For example: Private (folder cannot be read: Permission denied), a\\b.txt (name contains a "
         "backslash)",
         {{"Private", "folder cannot be read: Permission denied"}, {"a\\b.txt", "name contains a backslash"}}},
        {"one path left alone beside a failed transfer",
         {"x"},
         {},
         {},
         "This folder is NOT fully in sync: 1 file did not transfer, 1 item cannot be synced. Nothing here was "
         "deleted; syncing keeps retrying. For example: x, Link (folder is a link to another place)",
         {{"Link", "folder is a link to another place"}}},
    };
    for (const auto& c : cases) {
        // `sample` stays at its default of 4, which the row with seven failures relies on; `what`
        // names the row in a failure.
        EXPECT_EQ(not_synced_message(c.failed, c.stuck, c.lying, c.unsynced), c.expect) << c.what;
    }
}
