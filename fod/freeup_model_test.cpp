/*
 * Runs the pure list functions behind "Free up space" on small tables and compares whole vectors,
 * so a wrong order fails just as a wrong member does.
 */
#include "fod/freeup_model.h"

#include <gtest/gtest.h>

namespace lumvale::fod {
namespace {

using Files = std::vector<LocalFile>;
using List = std::vector<std::string>;

// "Teammate" survives the entry "Team" because an entry covers only itself and paths that continue
// it with a "/"; a plain prefix match would lose it.
TEST(FreeupCandidates, AsTheCasesSay) {
    struct Case {
        const char* name;
        Files files;
        List online_only;
        std::size_t limit;
        Files want;
    } cases[] = {
        {"largest first, ties by descending path", {{"a", 5}, {"b", 9}, {"c", 5}}, {}, 500,
         {{"b", 9}, {"c", 5}, {"a", 5}}},
        {"online-only entries and what is below them are left out",
         {{"Team/x", 1}, {"Team/y/z", 2}, {"Teammate", 3}, {"Photos/a.jpg", 4}}, {"Team", "Photos/a.jpg"}, 500,
         {{"Teammate", 3}}},
        {"only the largest up to the limit", {{"a", 1}, {"b", 2}, {"c", 3}}, {}, 2, {{"c", 3}, {"b", 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(freeup_candidates(c.files, c.online_only, c.limit), c.want) << c.name;
    Files many;
    // Sizes run from 0 to 599, so the default limit of 500 keeps 599 down to 100 and drops the
    // hundred smallest.
    for (int i = 0; i < 600; ++i) many.push_back({"f" + std::to_string(i), i});
    auto top = freeup_candidates(many, {});
    ASSERT_EQ(top.size(), 500u);
    EXPECT_EQ(top.front().size, 599);
    EXPECT_EQ(top.back().size, 100);
}

TEST(OnlineOnlyList, ShownWithAndWithout) {
    EXPECT_EQ(shown_online_only({"Team", "Team/Plans", "a/b.txt"}), (List{"Team/Plans", "a/b.txt"}));
    EXPECT_TRUE(shown_online_only({}).empty());
    struct Case {
        const char* name;
        // Both functions get the same input: selecting "z" against {"a"} adds it to the union,
        // while removing it changes nothing.
        List list, selected, with, without;
    } cases[] = {
        {"union is sorted and has no duplicates", {"b", "a"}, {"a", "c"}, {"a", "b", "c"}, {"b"}},
        {"nothing selected", {"b", "a"}, {}, {"a", "b"}, {"a", "b"}},
        {"removing what is not there", {"a"}, {"z"}, {"a", "z"}, {"a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_online_only(c.list, c.selected), c.with) << c.name;
        EXPECT_EQ(without_online_only(c.list, c.selected), c.without) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::fod
