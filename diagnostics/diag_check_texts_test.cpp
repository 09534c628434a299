// The result texts of the named checks, from made-up inputs.
#include "diagnostics/diag_check_texts.h"

#include <gtest/gtest.h>

#include "engine/paths.h"

#include "tests/support/scoped_env.h"

using namespace lumvale;
using nlohmann::json;

namespace {

// The result texts in the tests that use these entries show only path and size, so the second
// field stays blank and the time is the same 1.5 for all.
std::vector<ScanEntry> entries(std::initializer_list<std::pair<const char*, std::int64_t>> list) {
    std::vector<ScanEntry> out;
    for (const auto& [path, size] : list) out.push_back(ScanEntry{path, "", size, 1.5});
    return out;
}

// Every entry has the same size. The number is padded to two digits so that names sort in counting
// order: f02 comes before f10.
std::vector<ScanEntry> numbered(int n, std::int64_t size) {
    std::vector<ScanEntry> out;
    for (int i = 0; i < n; ++i) out.push_back(ScanEntry{fmt::format("f{:02d}", i), "", size, 0});
    return out;
}

// One more than the line feeds, because the texts end without one: a header alone has none and
// counts as 1.
int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1; }

}  // namespace

TEST(DiagCheckTexts, EpochTimes) {
    const struct {
        const char* name;
        double t;
        const char* want;
    } cases[] = {
        {"whole seconds keep a fraction", 1700000000.0, "1700000000.0"},
        {"fraction as short as it reads back", 1700000000.25, "1700000000.25"},
        {"zero", 0, "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_text(c.t), c.want) << c.name;
}

// A report that is absent and one that is present but empty must read the same; otherwise the
// operator would get a heading with nothing under it.
TEST(DiagCheckTexts, SelfCheck) {
    const struct {
        const char* name;
        std::optional<std::string> report;
        std::string want;
    } cases[] = {
        {"none recorded", std::nullopt, "no self-check recorded yet \u2014 the last sync had few/no uploads."},
        {"empty report", std::string(), "no self-check recorded yet \u2014 the last sync had few/no uploads."},
        {"a report", std::string("SELFCHECK 60 uploads"), "sync self-check (from last sync):\nSELFCHECK 60 uploads"},
    };
    for (const auto& c : cases) EXPECT_EQ(selfcheck_text(c.report), c.want) << c.name;
}

// Each file adds a line feed and its line to the header, so an empty folder gives the header
// alone, with no line feed at the end.
TEST(DiagCheckTexts, ScanSample) {
    const std::string header = "local scan sample (first 25 files): path | sha256[:12] | size | mtime";
    const struct {
        const char* name;
        std::vector<ScanSampleLine> lines;
        // Passed separately because the lines alone can't show that files were left out: one line
        // with this set still ends in the truncation mark.
        bool more;
        std::string want;
    } cases[] = {
        {"empty folder", {}, false, header},
        {"one file", {{"Docs/a.txt", "0123456789ab", 12, 1700000000.5}}, false,
         header + "\n  'Docs/a.txt' | 0123456789ab | 12 | 1700000000.5"},
        {"unreadable file and more beyond", {{"x", "ERR:denied", 0, 1}}, true,
         header + "\n  'x' | ERR:denied | 0 | 1.0\n  \u2026 (truncated)"},
        {"a line feed in a name stays on its line", {{"a\nb", "0123456789ab", 1, 2}}, false,
         header + "\n  'a\\nb' | 0123456789ab | 1 | 2.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_sample_text(c.lines, c.more), c.want) << c.name;
}

TEST(DiagCheckTexts, State) {
    SyncState full;
    // Only the number of records shows in the text, so their digests and sizes are arbitrary.
    full.files["a"] = FileRecord{sha256_digest_of("x"), 1, 1};
    full.files["b"] = FileRecord{sha256_digest_of("y"), 2, 2};
    full.last_rev = 42;
    full.last_ok = false;
    // The words before the z's are 27 characters long, so the whole error has 327. Cut to 200, it
    // keeps those 27 and 173 of the z's.
    full.last_err = "Not fully in sync: 3 files " + std::string(300, 'z');
    full.fail_count = 3;
    const struct {
        const char* name;
        // A default state has no outcome yet, which prints as None for last_ok and fail_count; a
        // false or 0 there would claim a pass that never ran.
        SyncState state;
        std::string want;
    } cases[] = {
        {"never synced", SyncState{}, "state: tracked_files=0 last_rev=0 last_ok=None last_err='' fail_count=None"},
        {"failing, error cut to 200 characters", full,
         "state: tracked_files=2 last_rev=42 last_ok=False last_err='Not fully in sync: 3 files " +
             std::string(200 - 27, 'z') + "' fail_count=3"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_text(c.state), c.want) << c.name;
}

// The text is built from a fixed list of keys in a fixed order, not from whatever the
// configuration holds. A key on the list that is missing shows as null, except the server, which
// shows as an empty string; a key off the list, such as the password here, is dropped.
TEST(DiagCheckTexts, ConfigNeverShowsSecrets) {
    const struct {
        const char* name;
        json conf;
        std::string want;
    } cases[] = {
        {"empty configuration", json::object(),
         "config (secrets omitted):\n{\n  \"root\": null,\n  \"interval\": null,\n  \"bw_limit_kbps\": null,\n"
         "  \"bw_up_limit_kbps\": null,\n  \"bw_down_limit_kbps\": null,\n  \"sync_workers\": null,\n"
         "  \"online_only\": null,\n  \"server\": \"\"\n}"},
        {"keys in their order, token and key left out",
         json{{"token", "SECRET-TOKEN"},
              {"diag_pubkey", {{"n", "SECRET-N"}, {"e", 65537}}},
              {"sync_workers", 4},
              {"root", "/home/a/Lumenvale"},
              {"interval", 300},
              {"server", "https://files.example.test"},
              {"password", "SECRET-PASS"}},
         "config (secrets omitted):\n{\n  \"root\": \"/home/a/Lumenvale\",\n  \"interval\": 300,\n"
         "  \"bw_limit_kbps\": null,\n  \"bw_up_limit_kbps\": null,\n  \"bw_down_limit_kbps\": null,\n"
         "  \"sync_workers\": 4,\n  \"online_only\": null,\n  \"server\": \"https://files.example.test\"\n}"},
        {"server cut to 120 characters, non-ASCII escaped", json{{"server", std::string(130, 's')}, {"root", "/h/caf\xc3\xa9"}},
         "config (secrets omitted):\n{\n  \"root\": \"/h/caf\\u00e9\",\n  \"interval\": null,\n"
         "  \"bw_limit_kbps\": null,\n  \"bw_up_limit_kbps\": null,\n  \"bw_down_limit_kbps\": null,\n"
         "  \"sync_workers\": null,\n  \"online_only\": null,\n  \"server\": \"" +
             std::string(120, 's') + "\"\n}"},
    };
    for (const auto& c : cases) {
        const std::string got = config_text(c.conf);
        EXPECT_EQ(got, c.want) << c.name;
        // Every secret in the inputs contains this word, so one search covers them all, and it
        // still holds if someone pastes a leaked value into an expected text.
        EXPECT_EQ(got.find("SECRET"), std::string::npos) << c.name;
    }
}

TEST(DiagCheckTexts, Disk) {
    const struct {
        const char* name;
        std::string root;
        // Bytes, divided by 1e9 for display: 12.34e9 reads 12.3 GB. Dividing by 1024 cubed would
        // give 11.5, so the first case also pins the unit.
        double free, total;
        const char* want;
    } cases[] = {
        {"decimal gigabytes", "/home/a/Lumenvale", 12.34e9, 500e9,
         "disk for '/home/a/Lumenvale': free=12.3 GB / total=500.0 GB"},
        {"no root", "", 0, 0, "disk for '': free=0.0 GB / total=0.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(disk_text(c.root, c.free, c.total), c.want) << c.name;
}

TEST(DiagCheckTexts, RecentEvents) {
    // Event times print in local time, so the zone is fixed to get the same text on every machine.
    // The variable must be set before tzset, which makes the C library read it again.
    ScopedEnv tz("TZ", "UTC");
    ::tzset();
    const double t0 = 1765950309;  // 17 Dec 2025 05:45:09 UTC
    std::vector<json> thirty;
    // One event a second, oldest first, each named after its position, so the lines that survive
    // the limit tell which events were kept.
    for (int i = 0; i < 30; ++i) thirty.push_back({{"ts", t0 + i}, {"level", "info"}, {"message", fmt::format("e{}", i)}});
    const struct {
        const char* name;
        std::vector<json> events;
        std::string want;
    } cases[] = {
        {"none", {}, "no recent activity events recorded."},
        {"levels padded, missing level is info, message cut",
         {{{"ts", t0}, {"level", "error"}, {"message", "Sync problem: x"}},
          {{"ts", t0 + 61}, {"message", std::string(250, 'm')}},
          {{"ts", t0 + 3600}, {"level", "ok"}, {"message", "Up to date"}}},
         "recent activity (last 3 of 3 events):\n  17 Dec 05:45:09 [error] Sync problem: x\n  17 Dec 05:46:10 [info ] " +
             std::string(200, 'm') + "\n  17 Dec 06:45:09 [ok   ] Up to date"},
    };
    for (const auto& c : cases) EXPECT_EQ(errors_text(c.events), c.want) << c.name;
    const std::string last = errors_text(thirty);
    EXPECT_EQ(last.substr(0, last.find('\n')), "recent activity (last 25 of 30 events):");
    // The header and 25 events. The limit is left at its default here.
    EXPECT_EQ(count_lines(last), 26);
    EXPECT_NE(last.find("[info ] e5\n"), std::string::npos) << last;  // the newest 25: e5 to e29
    // With 30 events and room for 25, the first 5 go, and e4 is the newest of those. The line feed
    // in the search pins the end of the message.
    EXPECT_EQ(last.find("[info ] e4\n"), std::string::npos) << last;
    // The newest event comes last, 29 seconds after the first: 05:45:09 becomes 05:45:38.
    EXPECT_EQ(last.substr(last.rfind('\n') + 1), "  17 Dec 05:45:38 [info ] e29");
}

TEST(DiagCheckTexts, LargestFiles) {
    const struct {
        const char* name;
        std::vector<ScanEntry> files;
        // Caps the files listed and the first number of the header; the total still counts every
        // file, as in "largest 2 files (of 3 total)".
        int limit;
        std::string want;
    } cases[] = {
        {"empty", {}, 15, "largest 0 files (of 0 total) in the sync folder:"},
        {"by size, ties by path descending", entries({{"a", 1048576}, {"b", 3 * 1048576 / 2}, {"c", 1048576}}), 15,
         "largest 3 files (of 3 total) in the sync folder:\n        1.5 MB  'b'\n        1.0 MB  'c'\n"
         "        1.0 MB  'a'"},
        {"limit", entries({{"a", 10}, {"b", 20}, {"c", 30}}), 2,
         "largest 2 files (of 3 total) in the sync folder:\n        0.0 MB  'c'\n        0.0 MB  'b'"},
        {"nine characters wide", entries({{"big", 123456789012LL}}), 15,
         "largest 1 files (of 1 total) in the sync folder:\n   117737.6 MB  'big'"},
    };
    // Sizes are in units of 1048576 bytes with one decimal, so 30 bytes read 0.0 MB but still sort
    // ahead of 20. Two blanks of indent and nine characters for the number keep the names in one
    // column.
    for (const auto& c : cases) EXPECT_EQ(largest_text(c.files, c.limit), c.want) << c.name;
}

TEST(DiagCheckTexts, PendingFiles) {
    // Both records have the same digest and size, so only the scanned size decides: 5 against 5
    // counts as synced, 6 against 5 as changed. A path without a record counts as new.
    FileMap stored;
    stored["same"] = FileRecord{sha256_digest_of("x"), 5, 0};
    stored["grown"] = FileRecord{sha256_digest_of("x"), 5, 0};
    const std::string header = "files that look unsynced (new or size-changed vs the sync record): ";
    const struct {
        const char* name;
        std::vector<ScanEntry> files;
        std::string want;
    } cases[] = {
        {"all synced", entries({{"same", 5}}), header + "0 of 1 local files"},
        {"new and size-changed", entries({{"same", 5}, {"grown", 6}, {"new", 2097152}}),
         header + "2 of 3 local files\n        2.0 MB  'new'\n        0.0 MB  'grown'"},
    };
    // The pending files are listed largest first, whatever their order in the scan or the reason
    // they are pending.
    for (const auto& c : cases) EXPECT_EQ(pending_text(c.files, stored), c.want) << c.name;

    // 23 pending: 20 listed, then the count of the rest.
    const std::string many = pending_text(numbered(23, 100), stored);
    // The header, 20 files and the closing count make 22.
    EXPECT_EQ(count_lines(many), 22);
    EXPECT_EQ(many.substr(many.rfind('\n') + 1), "  \u2026 (3 more)");
    // The header counts all pending files, including the three that are not listed.
    EXPECT_EQ(many.substr(0, many.find('\n')), header + "23 of 23 local files");
}
