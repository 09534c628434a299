#include "engine/state.h"

#include "engine/state_outcome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

using lumvale::parse_state;

// Emptiness decides for texts and arrays, not what they hold: "no" and [0] are true, "" and [] are
// false.
TEST(StateFile, LastOkReadsByItsTruth) {
    struct Case {
        std::string value;  // the JSON text stored under last_ok
        std::optional<bool> last_ok;
    } cases[] = {
        {"true", true}, {"false", false}, {"1", true},   {"0", false},   {"0.0", false},
        {"\"\"", false}, {"\"no\"", true}, {"[]", false}, {"[0]", true},  {"null", false},
    };
    for (const auto& c : cases) {
        auto state = parse_state("{\"files\":{},\"last_ok\":" + c.value + "}");
        EXPECT_EQ(state.last_ok, c.last_ok) << c.value;
    }
    // A missing key stays absent, unlike null, which reads as false.
    EXPECT_EQ(parse_state("{\"files\":{}}").last_ok, std::nullopt);
}

// Both readers get one text, so the full read shows that the record skipped by the other was a
// good one.
TEST(StateFile, AnOutcomeReadSkipsOnlyTheBaseRecords) {
    const std::string text =
        R"({"files":{"a/b.txt":{"sha256":")" + std::string(64, 'a') +
        R"(","size":3,"mtime":1.5}},"last_rev":7,"sync_active":0,"last_sync_ts":1700000000.5,)"
        R"("last_ok":false,"last_err":"Not fully in sync: 1 item(s) cannot be synced","fail_count":2})";
    const auto full = parse_state(text);
    const auto outcome = lumvale::parse_state_outcome(text);
    EXPECT_EQ(full.files.size(), 1u);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_EQ(outcome.last_rev, full.last_rev);
    EXPECT_EQ(outcome.last_sync_ts, full.last_sync_ts);
    EXPECT_EQ(outcome.last_ok, std::optional<bool>(false));
    EXPECT_EQ(outcome.last_err, full.last_err);
    EXPECT_EQ(outcome.fail_count, full.fail_count);
}

// The file is written in pieces; put together they are the text, whatever
// falls on a piece's edge.
TEST(StateFile, WrittenInPiecesItIsTheSameText) {
    lumvale::SyncState state;
    for (int i = 0; i < 20000; ++i) {  // about 2.5 MB of records
        state.files["dir/\u00e9t\u00e9 " + std::to_string(i) + ".txt"] =
            lumvale::FileRecord{*lumvale::Sha256Digest::from_hex(std::string(64, "0123456789abcdef"[i % 16])), i,
                                1700000000.25 + i};
    }
    state.last_rev = 41;
    state.folders = {"dir"};
    state.last_err = "a \"quoted\" line";
    std::string pieces;
    int count = 0;
    lumvale::write_state(state, [&](std::string_view piece) {
        pieces += piece;
        ++count;
    });
    EXPECT_GT(count, 1);
    EXPECT_EQ(pieces, lumvale::serialize_state(state));
    const auto back = parse_state(pieces);
    EXPECT_EQ(back.files, state.files);
    EXPECT_EQ(back.last_err, state.last_err);

    // Read from its file, a megabyte at a time, it is the same state, and its
    // outcome the same but for the records.
    lumvale::TestDir dir;
    const auto file = dir.write("state.json", pieces);
    EXPECT_EQ(lumvale::serialize_state(lumvale::parse_state_file(file)), pieces);
    auto outcome = lumvale::parse_state_outcome(pieces);
    EXPECT_TRUE(outcome.files.empty());
    outcome.files = state.files;
    EXPECT_EQ(lumvale::serialize_state(outcome), pieces);
}

// Records are written in byte order of their paths, as std::string orders
// them, on a folder large enough to be sorted on several threads: paths that
// are prefixes of others, long shared beginnings and bytes above 0x7f.
TEST(StateFile, RecordsAreWrittenInByteOrderOfTheirPaths) {
    lumvale::SyncState state;
    std::vector<std::string> paths;
    const std::string deep = "Projects/2026/clients/very-long-shared-folder-name/";
    for (int i = 0; i < 30000; ++i) {
        const std::string n = std::to_string((i * 7919) % 30011);
        for (std::string p : {deep + n, deep + n + "/x", "a" + n, "\u00e9" + n, "Z" + n.substr(0, 2)}) {
            paths.push_back(p);
        }
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& p : paths) state.files[p] = lumvale::FileRecord{lumvale::Sha256Digest(), 1, 2};
    const std::string text = lumvale::serialize_state(state);
    // Read in file order (a parsed object would sort its keys itself).
    std::vector<std::string> written;
    for (std::size_t at = text.find("{\"files\":{") + 10; text[at] == '"';) {
        const std::size_t end = text.find("\":{", at + 1);
        written.push_back(nlohmann::json::parse(text.substr(at, end + 1 - at)).get<std::string>());
        at = text.find('}', end) + 1;
        if (text[at] == ',') ++at;
    }
    EXPECT_EQ(written, paths);
}

// Records that cannot be used are dropped, the rest kept; a document that is
// not one whole JSON object is refused.
TEST(StateFile, BadRecordsAreDroppedAndBrokenTextRefused) {
    const std::string hash(64, 'b');
    const std::string text = R"({"files": {"ok": {"sha256": ")" + hash + R"(", "size": 2.0, "mtime": 5},)"
                             R"("no size": {"sha256": "", "mtime": 1}, "text size": {"sha256": "", "size": "2", "mtime": 1},)"
                             R"("fraction": {"sha256": "", "size": 2.5, "mtime": 1}, "upper": {"sha256": ")" +
                             std::string(64, 'B') + R"(", "size": 1, "mtime": 1}, "not an object": 7,)"
                             R"("unknown hash": {"sha256": "", "size": 0, "mtime": -1.5, "note": [1, {"x": "}"}]}},)"
                             R"("folders": ["b", "a"], "later": {"kept": true}})";
    const auto state = parse_state(text);
    ASSERT_EQ(state.files.size(), 2u);
    EXPECT_EQ(state.files.at("ok").size, 2);
    EXPECT_EQ(state.files.at("unknown hash").mtime, -1.5);
    EXPECT_EQ(state.folders, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(state.extra, (nlohmann::json{{"later", {{"kept", true}}}}));
    for (const char* broken : {"", "[]", R"({"files": {"a": {"sha256": "", "size": 1, "mtime": 1}})", R"({"files": {}, "x": })",
                               R"({"files": {}} {})", R"({"files": {"a" {}}})"}) {
        EXPECT_THROW(parse_state(broken), std::runtime_error) << broken;
    }
}
