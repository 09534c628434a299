/*
 * Pins how version texts split into numbers and how the resulting sequences order.
 */
#include "update/version_order.h"

#include <gtest/gtest.h>

namespace lumvale {
namespace {

// A piece counts as a whole or not at all: "18-beta" gives 0, not 18, and the empty piece in
// "3..1" gives 0 too.
TEST(VersionOrder, Tuple) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> tuple;
    } cases[] = {
        {"3.17.0", {3, 17, 0}}, {"3.17", {3, 17}},     {"", {0}},          {"10", {10}},
        {" 3 . 18 ", {3, 18}},  {"3.18-beta", {3, 0}}, {"3..1", {3, 0, 1}}, {"v3.1", {0, 1}},
        {"3.x.2", {3, 0, 2}},   {"+4.-1", {4, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_version_tuple(c.text), c.tuple) << "'" << c.text << "'";
    }
}

// With equal leading numbers the longer text is newer, so 3.17.0 beats 3.17. A suffix lowers a
// version: 3.18-rc1 reads as 3.0 and is older than 3.17.0.
TEST(VersionOrder, Newer) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    } cases[] = {
        {"3.18.0", "3.17.0", true},  {"3.17.0", "3.17.0", false}, {"3.16.9", "3.17.0", false},
        {"3.17", "3.17.0", false},   {"3.17.0", "3.17", true},    {"3.17.0.1", "3.17.0", true},
        {"3.100", "3.99", true},     {"", "3.17.0", false},       {"4", "3.99.99", true},
        {"3.18-rc1", "3.17.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
    }
}

}  // namespace
}  // namespace lumvale
