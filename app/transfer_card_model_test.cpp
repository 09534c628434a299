#include "app/transfer_card_model.h"

#include <gtest/gtest.h>

#include "app/palette.h"

using namespace lumvale;
using nlohmann::json;

namespace {

json plan_of(int n, const char* kind = "up") {
    json items = json::array();
    for (int i = 0; i < n; ++i) items.push_back({{"action", "upload"}, {"path", "f" + std::to_string(i)}, {"kind", kind}});
    return {{"phase", "plan"}, {"total", n}, {"items", items}};
}

json at(const char* phase, int i) { return {{"phase", phase}, {"i", i}, {"total", 0}}; }

std::string row_paths(const CardView& v) {
    std::string s;
    for (const auto& r : v.rows) s += (s.empty() ? "" : ",") + r.path;
    return s;
}

}  // namespace

TEST(TransferCardModel, OwnSyncCard) {
    struct Case {
        const char* name;
        int planned;
        std::vector<json> marks;
        double rate;
        bool shown;
        const char* count;
        double bar;
        const char* rows;
        const char* more;
        bool finishing;
    } cases[] = {
        {"plan without items shows nothing", 0, {}, 0, false, "", 0, "", "", false},
        {"all queued", 3, {}, 0, true, "0 of 3", 0, "", "", true},
        {"one running", 3, {at("start", 1)}, 0, true, "0 of 3", 0, "f1", "", false},
        {"one done, one running, rate", 4, {at("start", 0), at("done", 0), at("start", 2)}, 125000, true,
         "1 of 4   ·   1.0 Mbps", 0.25, "f2", "", false},
        {"seven running: six rows and one more", 8,
         {at("start", 0), at("start", 1), at("start", 2), at("start", 3), at("start", 4), at("start", 5), at("start", 6)},
         0, true, "0 of 8", 0, "f0,f1,f2,f3,f4,f5", "+1 more…", false},
        {"none active: finishing", 2, {at("start", 0), at("done", 0), at("start", 1), at("done", 1)}, 0, true,
         "2 of 2", 1, "", "", true},
        {"out of range and other phases ignored", 2, {at("start", 5), at("start", -1), at("scan", 0)}, 0, true, "0 of 2",
         0, "", "", true},
        {"thousands", 1500, {at("done", 0)}, 0, true, "1 of 1,500", 1.0 / 1500, "", "", true},
        {"done twice counts once", 2, {at("done", 0), at("done", 0)}, 0, true, "1 of 2", 0.5, "", "", true},
        {"restarted after done runs again", 3, {at("start", 2), at("done", 2), at("start", 2), at("start", 0)}, 0, true,
         "0 of 3", 0, "f0,f2", "", false},
    };
    for (const auto& c : cases) for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed on the sync thread" : "as the engine sends it");
        TransferCardModel m;
        m.begin_plan(packed ? pack_plan_record(plan_of(c.planned)) : plan_of(c.planned));
        for (const auto& r : c.marks) m.mark(r);
        const CardView v = m.view(c.rate);
        EXPECT_EQ(v.shown, c.shown) << c.name;
        if (!c.shown) {
            EXPECT_FALSE(m.active()) << c.name;
            continue;
        }
        EXPECT_EQ(m.owner(), "self") << c.name;
        EXPECT_EQ(v.count, c.count) << c.name;
        EXPECT_DOUBLE_EQ(v.bar, c.bar) << c.name;
        EXPECT_EQ(row_paths(v), c.rows) << c.name;
        EXPECT_EQ(v.more, c.more) << c.name;
        EXPECT_EQ(v.finishing, c.finishing) << c.name;
    }
}

TEST(TransferCardModel, KindsLookLikeTheTable) {
    struct Case {
        const char* kind;
        const char* glyph;
        const char* colour;
    } cases[] = {
        {"up", "↑", C_INDIGO}, {"down", "↓", "#0ea5a4"}, {"del", "✗", C_DANGER},
        {"conflict", "⚠", C_WARN}, {"other", "•", C_MUT}, {"weird", "•", C_MUT},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(xfer_kind(c.kind).glyph, c.glyph) << c.kind;
        EXPECT_STREQ(xfer_kind(c.kind).colour, c.colour) << c.kind;
    }
    // A plan item without a kind counts as "other".
    TransferCardModel m;
    m.begin_plan({{"phase", "plan"}, {"items", {{{"path", "x"}}}}});
    m.mark(at("start", 0));
    ASSERT_EQ(m.view(0).rows.size(), 1u);
    EXPECT_EQ(m.view(0).rows[0].glyph, "•");
}

TEST(TransferCardModel, PackedPlansKeepEveryItemAsItWas) {
    const json plan = {{"phase", "plan"},
                       {"total", 4},
                       {"items",
                        {{{"path", "tab\there/new\nline.txt"}, {"kind", "down"}},
                         {{"path", "ünïcødé/ファイル"}, {"kind", "conflict"}},
                         7,
                         {{"path", ""}, {"kind", "del"}}}}};
    const json packed = pack_plan_record(plan);
    EXPECT_FALSE(packed.contains("items"));
    EXPECT_EQ(packed["count"], 4);
    EXPECT_EQ(packed["total"], 4) << "the other fields stay";
    EXPECT_EQ(pack_plan_record(packed), packed) << "packing twice changes nothing";
    const json start = {{"phase", "start"}, {"i", 0}};
    EXPECT_EQ(pack_plan_record(start), start) << "other phases pass unchanged";

    TransferCardModel m;
    ASSERT_TRUE(m.begin_plan(packed));
    ASSERT_EQ(m.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"tab\there/new\nline.txt", "down"}, {"ünïcødé/ファイル", "conflict"}, {"", "other"}, {"", "del"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(m.path_of(i), want[i].first) << i;
        EXPECT_EQ(m.kind_of(i), want[i].second) << i;
        EXPECT_STREQ(m.status_of(i), "queued") << i;
    }
    // Broken packed records show nothing and leave the card as it was.
    for (const json& bad : {json{{"phase", "plan"}, {"packed", "up"}, {"count", 1}},
                            json{{"phase", "plan"}, {"packed", 5}, {"count", 1}},
                            json{{"phase", "plan"}, {"packed", std::string("up\0a\0", 5)}}}) {
        TransferCardModel fresh;
        EXPECT_FALSE(fresh.begin_plan(bad)) << bad.dump();
        EXPECT_FALSE(fresh.active()) << bad.dump();
        // A card already showing a plan keeps it whole.
        ASSERT_TRUE(m.mark(at("start", 1)));
        EXPECT_FALSE(m.begin_plan(bad)) << bad.dump();
        ASSERT_EQ(m.size(), 4u) << bad.dump();
        EXPECT_EQ(m.path_of(3), "") << bad.dump();
        EXPECT_EQ(m.kind_of(3), "del") << bad.dump();
        EXPECT_STREQ(m.status_of(1), "active") << bad.dump();
        EXPECT_EQ(row_paths(m.view(0)), "ünïcødé/ファイル") << bad.dump();
    }
    // A cut-off last item is dropped; the ones before it stay.
    TransferCardModel cut;
    ASSERT_TRUE(cut.begin_plan({{"phase", "plan"}, {"packed", std::string("up\0a\0down\0b", 11)}, {"count", 2}}));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.path_of(0), "a");
    EXPECT_FALSE(cut.mark(at("start", 1))) << "only one item";
}

TEST(TransferCardModel, AnotherProcessRecord) {
    const double now = 1700000000;
    struct Case {
        const char* name;
        json record;
        bool live;
    } cases[] = {
        {"fresh", {{"pid", 42}, {"ts", now - 1}, {"active", true}, {"total", 3}}, true},
        {"29 s old", {{"pid", 42}, {"ts", now - 29.9}, {"active", true}, {"total", 3}}, true},
        {"30 s old", {{"pid", 42}, {"ts", now - 30}, {"active", true}, {"total", 3}}, false},
        {"ours", {{"pid", 7}, {"ts", now}, {"active", true}, {"total", 3}}, false},
        {"ended", {{"pid", 42}, {"ts", now}, {"active", false}, {"total", 3}}, false},
        {"no ts", {{"pid", 42}, {"active", true}}, false},
        {"not an object", json::array(), false},
        {"our pid as a float", {{"pid", 7.0}, {"ts", now}, {"active", true}}, false},
        {"pid no process has", {{"pid", 1.5e300}, {"ts", now}, {"active", true}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_other_live_transfer(c.record, now, 7), c.live) << c.name;

    TransferCardModel m;
    m.adopt_other({{"pid", 42},
                   {"ts", now},
                   {"active", true},
                   {"total", 10},
                   {"done", 4},
                   {"recent", {{{"path", "a"}, {"kind", "down"}, {"status", "active"}},
                               {{"path", "b"}, {"kind", "up"}, {"status", "done"}}}},
                   {"rate", 1000}});
    EXPECT_EQ(m.owner(), "other");
    EXPECT_EQ(m.done_reported(), 4);
    const CardView v = m.view(1000);
    EXPECT_EQ(v.count, "4 of 10   ·   8 kbps");
    EXPECT_DOUBLE_EQ(v.bar, 0.4);
    EXPECT_EQ(row_paths(v), "a");
    EXPECT_EQ(v.rows[0].glyph, "↓");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_STREQ(m.status_of(0), "active");
    EXPECT_STREQ(m.status_of(1), "done");
    ASSERT_EQ(m.other_transfers().size(), 2u);
    EXPECT_EQ(m.other_transfers()[1].kind, "up") << "the record's list is kept for the status line";

    // Absent fields count as 0 or empty: no transfers, no card.
    m.adopt_other({{"active", true}});
    EXPECT_EQ(m.total(), 0);
    EXPECT_FALSE(m.view(0).shown);
    m.end();
    EXPECT_EQ(m.owner(), "");
    EXPECT_FALSE(m.active());
    EXPECT_FALSE(m.done_reported().has_value());
}

TEST(TransferCardModel, CountsOfAnotherProcessAreSane) {
    const json recent = {{{"path", "a"}, {"kind", "down"}, {"status", "active"}}};
    struct Case {
        const char* name;
        json total;
        json done;
        std::int64_t want_total;
        std::int64_t want_done;
        const char* count;
        double bar;
    } cases[] = {
        {"whole numbers", 10, 4, 10, 4, "4 of 10", 0.4},
        {"whole floats", 10.0, 4.9, 10, 4, "4 of 10", 0.4},
        {"negative counts", -3, -7, 0, 0, "0 of 1", 0},
        {"floats past any count", 1e30, -1e300, 0, 0, "0 of 1", 0},
        {"past the signed range", json(18446744073709551615ull), json(INT64_MIN), 0, 0, "0 of 1", 0},
        {"more done than planned", 2, 5, 2, 5, "5 of 2", 1},
    };
    for (const auto& c : cases) {
        TransferCardModel m;
        m.adopt_other({{"active", true}, {"total", c.total}, {"done", c.done}, {"recent", recent}});
        EXPECT_EQ(m.total(), c.want_total) << c.name;
        EXPECT_EQ(m.done_reported(), c.want_done) << c.name;
        const CardView v = m.view(0);
        EXPECT_EQ(v.count, c.count) << c.name;
        EXPECT_DOUBLE_EQ(v.bar, c.bar) << c.name;
    }
}

TEST(TransferCardModel, FileRowSignatureFollowsShownPathsAndActiveCount) {
    TransferCardModel m;
    m.begin_plan(plan_of(9));
    for (int i = 0; i < 7; ++i) m.mark(at("start", i));
    const json seven = m.view(0).files_sig;
    m.mark(at("done", 6));  // hidden row done: count changes
    const json six = m.view(0).files_sig;
    EXPECT_NE(seven, six);
    EXPECT_EQ(m.view(5000).files_sig, six) << "the rate is not part of the rows";
    m.mark(at("done", 0));  // a shown row done: paths change
    EXPECT_NE(m.view(0).files_sig, six);
}

TEST(TransferCardModel, RenderThrottle) {
    struct Case {
        const char* name;
        bool other;
        std::vector<double> times;
        std::vector<bool> due;
    } cases[] = {
        {"own: every 0.4 s", false, {100, 100.2, 100.39, 100.41, 100.5}, {true, false, false, true, false}},
        {"other: every 1.2 s", true, {100, 100.5, 101.1, 101.3}, {true, false, false, true}},
    };
    for (const auto& c : cases) {
        TransferCardModel m;
        if (c.other) m.adopt_other({{"total", 1}});
        else m.begin_plan(plan_of(1));
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(m.render_due(c.times[i]), c.due[i]) << c.name << " at " << c.times[i];
    }
}
