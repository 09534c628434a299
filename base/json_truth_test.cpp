/*
 * Fixes which JSON values count as true, then checks lookups of present and absent members and of
 * a value that is not an object.
 */
#include "base/json_truth.h"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(JsonTruth, ReadsFlagsTheWayTheServerMeansThem) {
    // Content is not interpreted: the text "false" is true because it has length, and a list
    // holding just 0 is true because it has an element.
    struct Case {
        json value;
        bool truthy;
    } cases[] = {
        {true, true},         {false, false},       {1, true},       {0, false},
        {-2.5, true},         {0.0, false},         {"yes", true},   {"", false},
        {"false", true},      {json::array(), false}, {json::array({0}), true},
        {json::object(), false}, {json{{"a", 1}}, true}, {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(lumvale::is_truthy(c.value), c.truthy) << c.value.dump();
}

TEST(JsonTruth, MemberOfAnAnswer) {
    const json answer = {{"conflict", 1}, {"kept", ""}};
    EXPECT_TRUE(lumvale::truthy_member(answer, "conflict"));
    EXPECT_FALSE(lumvale::truthy_member(answer, "kept"));
    EXPECT_FALSE(lumvale::truthy_member(answer, "absent"));
    // An array has no members, so the answer is false before any lookup.
    EXPECT_FALSE(lumvale::truthy_member(json::array({1}), "conflict"));
}
