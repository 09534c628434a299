/*
 * Tests the failure records at three points: reading the stored forms, deciding what a plan skips,
 * and updating counts after a pass. Hashes are made from short tags, so the same tag stands for
 * unchanged content and another tag for new content. Time is passed in as a number, so the
 * one-hour limit is tested without waiting.
 */
#include "engine/download_failures.h"

#include <gtest/gtest.h>

#include "engine/paths.h"

using namespace lumvale;
using nlohmann::json;

namespace {
// An entry whose content is told by a tag: its hash is the tag's, written
// as sha256_hex(tag) in the failure records.
ManifestEntry entry(const std::string& path, const std::string& tag) {
    ManifestEntry e;
    e.path = path;
    e.sha256 = sha256_digest_of(tag);
    e.size = 1;
    e.mtime = 1;
    return e;
}
}  // namespace

// The rows mix numbers, numeric texts, empty texts and null: a value that can't be read must give
// 0, not an exception.
TEST(DlFailEntry, ReadsBothStoredForms) {
    struct Case {
        json stored;
        std::int64_t n;
        std::optional<std::string> sha;
        double ts;
    } cases[] = {
        {json{{"n", 5}, {"sha", "H"}, {"ts", 100.5}}, 5, "H", 100.5},
        {json{{"n", ""}, {"ts", ""}}, 0, std::nullopt, 0},
        {json{{"n", "3"}, {"sha", nullptr}}, 3, std::nullopt, 0},
        {json(7), 7, std::nullopt, 0},
        {json(nullptr), 0, std::nullopt, 0},
        {json{{"n", 2.9}}, 2, std::nullopt, 0},
        {json{{"n", 1.5e300}}, 0, std::nullopt, 0},  // out of range reads as no failure count
    };
    for (const auto& c : cases) {
        DlFailure f = _dl_fail_entry(c.stored);
        EXPECT_EQ(f.n, c.n) << c.stored;
        EXPECT_EQ(f.sha, c.sha) << c.stored;
        EXPECT_EQ(f.ts, c.ts) << c.stored;
    }
}

TEST(StuckDownloads, SkippedForAnHourUnlessTheContentChanged) {
    // The rows sit on the edges: exactly 3600 seconds later still skips and 3601 doesn't; 5
    // failures skip and 4 don't.
    const double failed_at = 1'700'000'000;
    struct Case {
        const char* what;
        json record;
        std::string advertised;
        double now;
        bool stuck;
    } cases[] = {
        {"five failures of H, within the hour", {{"n", 5}, {"sha", sha256_hex("H")}, {"ts", failed_at}}, "H", failed_at + 3600, true},
        {"window passed", {{"n", 5}, {"sha", sha256_hex("H")}, {"ts", failed_at}}, "H", failed_at + 3601, false},
        {"new hash on the server", {{"n", 9}, {"sha", sha256_hex("H")}, {"ts", failed_at}}, "H2", failed_at + 1, false},
        {"only four failures", {{"n", 4}, {"sha", sha256_hex("H")}, {"ts", failed_at}}, "H", failed_at + 1, false},
        {"old bare count never matches a hash", json(12), "H", failed_at + 1, false},
    };
    for (const auto& c : cases) {
        // The upload has no entry and must survive each case, so the plan shrinks from 2 to 1 only
        // when the download is dropped.
        Plan plan{{ActionKind::download, "f.bin", entry("f.bin", c.advertised)},
                  {ActionKind::upload, "u.txt", std::monostate{}}};
        auto stuck = skip_stuck_downloads(plan, json{{"f.bin", c.record}}, c.now);
        EXPECT_EQ(stuck.count("f.bin") == 1, c.stuck) << c.what;
        EXPECT_EQ(plan.size(), c.stuck ? 1u : 2u) << c.what;
    }
}

TEST(StuckDownloads, FailuresCountUpAndSuccessClears) {
    json fails = json::object();
    Plan plan{{ActionKind::download, "a", entry("a", "HA")}, {ActionKind::download, "b", entry("b", "HB")},
              {ActionKind::upload, "c", std::monostate{}}};
    fails["b"] = 2;  // an older client's count
    // "c" is reported as failed but is an upload, so it must get no record.
    update_download_failures(fails, plan, {"a", "b", "c"}, 50.0);
    EXPECT_EQ(fails["a"], json({{"n", 1}, {"sha", sha256_hex("HA")}, {"ts", 50.0}}));
    EXPECT_EQ(fails["b"], json({{"n", 3}, {"sha", sha256_hex("HB")}, {"ts", 50.0}}));
    EXPECT_FALSE(fails.contains("c"));
    // "a" is now a download that didn't fail, so its record goes, while "b" rises from 3 to 4.
    update_download_failures(fails, plan, {"b"}, 60.0);
    EXPECT_FALSE(fails.contains("a"));
    EXPECT_EQ(fails["b"]["n"], 4);
}
