/*
 * Checks state.json reading and writing through the public functions: how last_ok takes values
 * that are not booleans, what the outcome read leaves out, and whether the pieces of a large state
 * join into the same text and parse back to the same records.
 */
#include "engine/state.h"

#include "engine/state_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
        // The accented letters and the space put escapes into the paths, so a piece may end near
        // one. The hash repeats one digit chosen by i % 16: file 10 gets 64 times "a".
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
    // Guards the test itself: with a single piece, the comparison below would prove nothing about
    // joining.
    EXPECT_GT(count, 1);
    EXPECT_EQ(pieces, lumvale::serialize_state(state));
    const auto back = parse_state(pieces);
    EXPECT_EQ(back.files, state.files);
    EXPECT_EQ(back.last_err, state.last_err);
}
