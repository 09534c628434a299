/*
 * Checks how a raw list of JSON log events becomes the rows of a history view. Small helpers build
 * events oldest first and squash a result into a short string, and table-driven cases run such
 * input through history_items. Other tests take the resulting rows, or rows built by hand, and
 * check their texts, badges, expansion ids and signature. Only the last test changes process
 * state, the time zone, and it puts that back at its end.
 */
#include "app/history_items.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/palette.h"

using namespace lumvale;
using nlohmann::json;

namespace {

// Times in UTC so the expected texts hold in every time zone.
std::string utc_text(double epoch, const char* format) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // strftime returns the number of characters written, or 0 if the buffer is too small, so the
    // string then comes out empty.
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

constexpr double T0 = 1700000000;  // 22:13:20 UTC

json ev(double ts, const char* level, const char* message) { return {{"ts", ts}, {"level", level}, {"message", message}}; }

// n identical events one minute apart, oldest first, from `start`.
std::vector<json> same(int n, double start, const char* level = "info", const char* message = "Synced") {
    std::vector<json> out;
    // Times rise by 60 s: same(4, T0) runs from T0 to T0 + 180.
    for (int i = 0; i < n; ++i) out.push_back(ev(start + 60 * i, level, message));
    return out;
}

std::string kinds(const HistoryList& list) {
    std::string s;
    // A fold adds its count: three single rows followed by a run of four give "one,one,one,many4".
    for (const auto& it : list.shown) s += (s.empty() ? "" : ",") + it.kind + (it.kind == "many" ? std::to_string(it.count) : "");
    return s;
}

}  // namespace

TEST(HistoryItems, FoldsRunsOfFourOrMoreNewestFirst) {
    auto cat = [](std::vector<json> a, const std::vector<json>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The events column is oldest first but the kinds column newest first, so a fold of the
    // earliest events stands at the right end of the text.
    struct Case {
        const char* name;
        std::vector<json> events;
        // Null means the row string is not compared, only the number of rows.
        const char* kinds;
        std::size_t hidden;
    } cases[] = {
        {"nothing", {}, "", 0},
        {"three identical stay three lines", same(3, T0), "one,one,one", 0},
        {"four identical fold", same(4, T0), "many4", 0},
        {"same message other level is another run",
         cat(same(3, T0, "info"), same(3, T0 + 1000, "error")), "one,one,one,one,one,one", 0},
        {"missing level counts as info, missing message as empty",
         {json{{"ts", T0}}, ev(T0 + 1, "info", ""), json{{"ts", T0 + 2}, {"level", "info"}},
          json{{"ts", T0 + 3}, {"message", ""}}},
         "many4", 0},
        {"run split by another event", cat(cat(same(4, T0), {ev(T0 + 500, "ok", "Up")}), same(2, T0 + 600)),
         "one,one,one,many4", 0},
        {"61 singles: 60 shown, 1 hidden",
         [] {
             // Messages alternate b, a, b and so on, so no two neighbours match and nothing folds:
             // 61 single rows, one over the limit.
             std::vector<json> v;
             for (int i = 0; i < 61; ++i) v.push_back(ev(T0 + i, "info", i % 2 ? "a" : "b"));
             return v;
         }(),
         nullptr, 1},
        {"bad entries skipped", {json("text"), json(3), ev(T0, "ok", "x")}, "one", 0},
    };
    for (const auto& c : cases) {
        const HistoryList list = history_items(c.events);
        if (c.kinds) EXPECT_EQ(kinds(list), c.kinds) << c.name;
        else EXPECT_EQ(list.shown.size(), HISTORY_SHOWN_MAX) << c.name;
        EXPECT_EQ(list.hidden, c.hidden) << c.name;
    }
}

TEST(HistoryItems, NewestFirstAndRunSpan) {
    // Five errors from T0 to T0 + 240, then one different event, which must come out on top.
    auto events = same(5, T0, "error", "Sync failed");
    events.push_back(ev(T0 + 1000, "ok", "Synced: 1 uploaded"));
    const HistoryList list = history_items(events);
    // ASSERT ends the test on a wrong size; the index accesses below would otherwise read past the
    // end.
    ASSERT_EQ(list.shown.size(), 2u);
    EXPECT_EQ(list.shown[0].message, "Synced: 1 uploaded");
    const HistoryItem& run = list.shown[1];
    // A run takes the time of its newest event, 4 * 60 = 240 s after the first, and run_ts lists
    // all five from newest to oldest.
    EXPECT_EQ(run.ts, T0 + 240);
    EXPECT_EQ(run.oldest_ts, T0);
    EXPECT_EQ(run.run_ts, (std::vector<double>{T0 + 240, T0 + 180, T0 + 120, T0 + 60, T0}));
    // 22:13:20 plus 240 s is 22:17:20. The span in the message shows minutes only, oldest to
    // newest.
    EXPECT_EQ(item_time_text(run, utc_text), "22:17:20");
    EXPECT_EQ(item_message_text(run, utc_text), "Sync failed  ·  ×5 (22:13–22:17)");
    EXPECT_EQ(item_message_text(list.shown[0], utc_text), "Synced: 1 uploaded");
}

TEST(HistoryItems, RowTexts) {
    // Rows filled in by hand, so the button text is checked apart from the folding; fields not set
    // here keep their defaults.
    HistoryItem many;
    many.kind = "many";
    many.count = 4;
    HistoryItem one_file;
    // json::array keeps the outer braces a list: one element, itself an object with label and
    // path.
    one_file.files = json::array({{{"label", "Uploaded"}, {"path", "a.txt"}}});
    HistoryItem two_files;
    two_files.files = json::array({{{"label", "Uploaded"}, {"path", "a"}}, {{"label", "Deleted"}, {"path", "b"}}});
    HistoryItem no_files;
    struct Case {
        const char* name;
        // A reference, so the rows above must outlive the table.
        const HistoryItem& item;
        bool expanded;
        const char* text;
    } cases[] = {
        {"run closed", many, false, "Show all 4 ▾"},
        {"run open", many, true, "Hide ▲"},
        {"one file", one_file, false, "See 1 file ▾"},
        {"two files", two_files, false, "See 2 files ▾"},
        {"files open", two_files, true, "Hide files ▲"},
        {"no files, no button", no_files, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_button_text(c.item, c.expanded), c.text) << c.name;

    struct Hidden {
        std::size_t n;
        const char* text;
    } hidden[] = {
        {0, ""},
        {1, "+1 older event — see the web portal for full history"},
        {7, "+7 older events — see the web portal for full history"},
    };
    for (const auto& h : hidden) EXPECT_EQ(hidden_line_text(h.n), h.text) << h.n;
}

TEST(HistoryItems, WarningMarkerOnlyOnRansomwareErrors) {
    // The marker needs both the level error and the word in the message, in any mix of capitals.
    // The warn and info rows contain the word and still get none.
    struct Case {
        const char* level;
        const char* message;
        bool marker;
    } cases[] = {
        {"error", "Possible RANSOMWARE activity: syncing stopped", true},
        {"error", "possible ransomware activity", true},
        {"error", "Ransomware", true},
        {"warn", "Possible RANSOMWARE activity", false},
        {"info", "ransomware", false},
        {"error", "Sync failed", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_warning_marker(c.level, c.message), c.marker) << c.level << " " << c.message;
}

TEST(HistoryItems, LevelBadges) {
    // The debug row is a level without colours of its own: it keeps its name in capitals and takes
    // the info colours.
    struct Case {
        const char* level;
        const char* text;
        const char* fg;
        const char* bg;
    } cases[] = {
        {"info", "INFO", C_INDIGO, "#eef0ff"},
        {"ok", "OK", C_OK, "#e7f6ee"},
        {"warn", "WARN", C_WARN, "#fdf0e2"},
        {"error", "ERROR", C_DANGER, "#fdecec"},
        {"debug", "DEBUG", C_INDIGO, "#eef0ff"},
    };
    for (const auto& c : cases) {
        const LevelBadge b = level_badge(c.level);
        EXPECT_EQ(b.text, c.text) << c.level;
        // STREQ compares the characters; EQ on two C strings would compare the pointers.
        EXPECT_STREQ(b.fg, c.fg) << c.level;
        EXPECT_STREQ(b.bg, c.bg) << c.level;
    }
}

TEST(HistoryItems, GroupAndSingleOfTheSameSecondOpenIndependently) {
    // A single event and a run whose newest event share one timestamp.
    std::vector<json> events = same(4, T0 - 180, "info", "Checked");
    // The run started at T0 - 180, so its fourth event falls at T0 - 180 + 3 * 60 = T0, the same
    // second as this one.
    events.push_back(ev(T0, "ok", "Synced"));
    const HistoryList list = history_items(events);
    ASSERT_EQ(kinds(list), "one,many4");
    const HistoryItem& single = list.shown[0];
    const HistoryItem& group = list.shown[1];
    // item_id cannot tell these two rows apart, so the expansion id of a group carries a "grp:"
    // prefix; without it, opening one row would open both.
    EXPECT_EQ(item_id(single), item_id(group));
    EXPECT_NE(expansion_id(single), expansion_id(group));
    EXPECT_EQ(expansion_id(group), "grp:" + item_id(group));

    struct Case {
        const char* name;
        std::set<std::string> expanded;
        bool single_open;
        bool group_open;
    } cases[] = {
        {"none", {}, false, false},
        {"single", {expansion_id(single)}, true, false},
        {"group", {expansion_id(group)}, false, true},
        {"both", {expansion_id(single), expansion_id(group)}, true, true},
    };
    for (const auto& c : cases) {
        const json sig = history_signature(list, c.expanded, false);
        // Element 0 of the signature holds the rows in display order, and index 5 of a row is its
        // open flag.
        EXPECT_EQ(sig[0][0][5], c.single_open) << c.name;
        EXPECT_EQ(sig[0][1][5], c.group_open) << c.name;
    }
}

TEST(HistoryItems, SignatureChangesWithWhatIsDrawn) {
    const HistoryList base = history_items(same(4, T0));
    // The reference value: the first case rebuilds it from equal input, and the others each change
    // one thing.
    const json sig = history_signature(base, {}, false);
    struct Case {
        const char* name;
        json other;
        bool equal;
    } cases[] = {
        {"same input", history_signature(history_items(same(4, T0)), {}, false), true},
        {"card shown", history_signature(base, {}, true), false},
        {"opened", history_signature(base, {expansion_id(base.shown[0])}, false), false},
        {"one more event in the run", history_signature(history_items(same(5, T0)), {}, false), false},
        {"another message", history_signature(history_items(same(4, T0, "info", "Other")), {}, false), false},
        {"hidden count", [] {
             HistoryList l = history_items(same(4, T0));
             // The rows stay as they were; the changed count alone must alter the signature.
             l.hidden = 2;
             return history_signature(l, {}, false);
         }(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.other == sig, c.equal) << c.name;
}

TEST(HistoryItems, LocalTimeTextFollowsTheTimeZone) {
    // Local time in a fixed zone, restored afterwards.
    const char* old = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(local_time_text(T0, "%H:%M:%S"), "22:13:20");
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    // POSIX reverses the sign: UTC-2 lies two hours east of UTC, so 22:13 becomes 00:13 of the
    // next day.
    EXPECT_EQ(local_time_text(T0, "%H:%M"), "00:13");
    // Unset and empty are different states of TZ, so a variable that was unset is removed again
    // instead of being set to empty text.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
