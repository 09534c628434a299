/*
 * Checks the order and the edges of the should_dehydrate rules from one table. The folder and
 * pinned rows also meet a later rule that says yes, so they pass only while the earlier rule is
 * tried first.
 */
#include "fod/dehydrate_policy.h"

#include <gtest/gtest.h>

namespace lumvale::fod {
namespace {

TEST(ShouldDehydrate, FirstRuleThatAppliesDecides) {
    const double now = 1'700'000'000;
    const ProviderItem folder{"docs", 0, "", true, 0};
    const ProviderItem big{"big.iso", 1000, "aa", false, now - 10};
    // Exactly 30 days, or 2592000 seconds, old: a limit of 30.0 is met because equality counts,
    // and 31.0 is not.
    const ProviderItem old{"old.txt", 10, "aa", false, now - 30 * 86400};
    // A limit of 0.0 days would make any known time up to now stale, so this row rests on the
    // separate check for an mtime of 0.
    const ProviderItem unknown_time{"u.txt", 10, "aa", false, 0};
    struct Case {
        const char* name;
        ProviderItem item;
        DehydrateInputs in;
        bool want;
    } cases[] = {
        {"a folder, even with online intent", folder, {now, "online", 0, 0}, false},
        {"pinned, however large", big, {now, "pin", 1, 1}, false},
        {"online intent", big, {now, "online", std::nullopt, std::nullopt}, true},
        {"exactly max_bytes", big, {now, std::nullopt, 1000, std::nullopt}, true},
        {"one byte under max_bytes", big, {now, std::nullopt, 1001, std::nullopt}, false},
        {"stale exactly at the limit", old, {now, std::nullopt, std::nullopt, 30.0}, true},
        {"not yet stale", old, {now, std::nullopt, std::nullopt, 31.0}, false},
        {"mtime 0 is never stale", unknown_time, {now, std::nullopt, std::nullopt, 0.0}, false},
        {"no limits, no intent", big, {now, std::nullopt, std::nullopt, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_dehydrate(c.item, c.in), c.want) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::fod
