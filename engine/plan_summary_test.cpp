/*
 * Checks the summary line and the per-file detail on small hand-made plans, plus one plan longer
 * than the cap. plan_of builds plans where only the kinds matter; the label test writes its
 * actions out, because there the paths matter too.
 */
#include "engine/plan_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumvale;
using K = ActionKind;

namespace {

// The path carries the index, as in "p/0" and "p/1", so a test can tell which action an item came
// from.
Plan plan_of(const std::vector<K>& kinds) {
    Plan plan;
    for (std::size_t i = 0; i < kinds.size(); ++i) plan.push_back({kinds[i], "p/" + std::to_string(i), {}});
    return plan;
}

}  // namespace

// The second case mixes the kinds on purpose: the parts still come out as uploaded, downloaded,
// removed, other. Its one local and one remote deletion add up to "2 removed".
TEST(SummarizeActions, CountsPerGroupInFixedOrder) {
    const struct {
        std::vector<K> kinds;
        std::optional<std::string> line;
    } cases[] = {
        {{}, std::nullopt},
        {{K::upload, K::conflict, K::upload, K::download, K::delete_local, K::delete_remote, K::upload,
          K::conflict},
         "Synced: 3 uploaded, 1 downloaded, 2 removed, 2 other change(s)"},
        {{K::download}, "Synced: 1 downloaded"},
        {{K::delete_remote, K::delete_local, K::delete_local}, "Synced: 3 removed"},
        {{K::ro_localchange}, "Synced: 1 other change(s)"},
        {{K::ro_localchange, K::upload, K::conflict}, "Synced: 1 uploaded, 2 other change(s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summarize_actions(plan_of(c.kinds)), c.line) << c.line.value_or("(nothing)");
    }
}

TEST(ActionsDetail, OneLabelledItemPerActionInPlanOrder) {
    // The MovedDetail on the remote deletion must leave no trace in its item, which holds only
    // action, path and label.
    Plan plan = {{K::upload, "b/u", {}},          {K::download, "a/d", {}},
                 {K::delete_local, "c/l", {}},    {K::delete_remote, "c/r", MovedDetail{true}},
                 {K::conflict, "d/c", {}},        {K::ro_localchange, "e/ro", {}}};
    const nlohmann::json want = nlohmann::json::parse(R"([
        {"action": "upload", "path": "b/u", "label": "uploaded"},
        {"action": "download", "path": "a/d", "label": "downloaded"},
        {"action": "delete_local", "path": "c/l", "label": "removed here"},
        {"action": "delete_remote", "path": "c/r", "label": "removed on server"},
        {"action": "conflict", "path": "d/c", "label": "conflict copy"},
        {"action": "ro_localchange", "path": "e/ro", "label": "read-only kept"}
    ])");
    EXPECT_EQ(actions_detail(plan), want);
    EXPECT_EQ(actions_detail({}), nlohmann::json::array());
}

TEST(ActionsDetail, AtMostTheFirst400) {
    Plan plan = plan_of(std::vector<K>(450, K::upload));
    auto detail = actions_detail(plan);
    // ASSERT ends the test on a wrong size, before index 399 is read as the last item.
    ASSERT_EQ(detail.size(), 400u);
    // Shows that the front of the plan is kept: the last 400 of 450 would end in "p/449".
    EXPECT_EQ(detail[399]["path"], "p/399");
}
