/*
 * Checks both report functions on maps and sets built in memory. The helpers derive each hash from
 * a short tag, so a test sets up a match by giving a record and its remote entry the same tag. The
 * first test sends one path through each outcome of stale_claims; the second runs a table of
 * inputs through not_synced_message and compares the whole text, punctuation included.
 */
#include "engine/sync_report.h"

#include <gtest/gtest.h>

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
    // Besides gone.txt, three more paths have no remote entry: confirmed.txt and hidden.txt are
    // kept out of the result only by their sets, and nohash.txt only by its empty digest. Without
    // those exemptions each would be reported as "not on the server".
    FileMap files{{"gone.txt", {digest("h1"), 1, 1}},     {"trash.txt", {digest("h2"), 1, 1}},   {"changed.txt", {digest("h3"), 1, 1}},
                  {"ok.txt", {digest("h4"), 1, 1}},       {"confirmed.txt", {digest("h5"), 1, 1}}, {"hidden.txt", {digest("h6"), 1, 1}},
                  {"nohash.txt", {Sha256Digest(), 1, 1}}};
    // trash.txt has the same h2 as its record, so only the deleted flag can cause its claim;
    // ok.txt matches on h4 and yields none.
    RemoteMap remote{{"trash.txt", entry("trash.txt", "h2", true)},
                     {"changed.txt", entry("changed.txt", "other")},
                     {"ok.txt", entry("ok.txt", "h4")}};
    auto claims = stale_claims(files, remote, {"confirmed.txt"}, {"hidden.txt"});
    // In path order, unlike the list in `files`, so the comparison also covers the sorting.
    std::vector<std::pair<std::string, std::string>> expect = {
        {"changed.txt", "the server has a different version"},
        {"gone.txt", "not on the server"},
        {"trash.txt", "deleted - bytes are only in the trash"},
    };
    EXPECT_EQ(claims, expect);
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
