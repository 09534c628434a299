#include "app/storage_meter.h"

#include <gtest/gtest.h>

using namespace lumvale;

namespace {
constexpr double GIB = 1073741824.0;
constexpr double MIB = 1048576.0;
}  // namespace

TEST(PercentUsed, ZeroBelowOneAndWholePercentHalvesToEven) {
    struct Case {
        const char* name;
        double used;
        double quota;
        const char* text;
    } cases[] = {
        {"nothing used", 0, GIB, "0% used"},
        {"negative counts as nothing", -5, GIB, "0% used"},
        {"ten bytes", 10, GIB, "<1% used"},
        {"just under one percent", 0.0099 * GIB, GIB, "<1% used"},
        {"exactly one percent", 1, 100, "1% used"},
        {"half rounds to even (down)", 25, 1000, "2% used"},
        {"half rounds to even (up)", 35, 1000, "4% used"},
        {"a quarter", GIB / 4, GIB, "25% used"},
        {"just above a half", 12.51, 1000, "1% used"},
        {"all of it", GIB, GIB, "100% used"},
        {"over the quota", 3 * GIB, 2 * GIB, "150% used"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_used_text(c.used, c.quota), c.text) << c.name;
    }
}

TEST(StorageMeter, MetaSetsUsageAndKeepsTheMeterWithoutAQuota) {
    const StorageMeter fresh{};
    const StorageMeter shown{"5.0 Megabytes", 0.5, "50% used", "of 10.0 Megabytes"};
    struct Case {
        const char* name;
        StorageMeter before;
        MetaMessage meta;
        StorageMeter after;
    } cases[] = {
        {"first refresh with a quota", fresh, {2.2 * MIB, 10 * GIB, 10, 3},
         {"2.2 Megabytes", 2.2 * MIB / (10 * GIB), "<1% used", "of 10,240 Megabytes (10 GB)"}},
        {"nothing used", fresh, {0, GIB, 1, 0}, {"0 Megabytes", 0, "0% used", "of 1,024 Megabytes (1 GB)"}},
        {"over the quota fills the meter", fresh, {3 * GIB, 2 * GIB, 2, 9},
         {"3,072 Megabytes (3 GB)", 1.0, "150% used", "of 2,048 Megabytes (2 GB)"}},
        {"quota 0 on a fresh meter: usage only", fresh, {MIB / 4, 0, 0, 1}, {"0.25 Megabytes", 0, "", ""}},
        {"quota 0 keeps what the meter showed", shown, {7 * MIB, 0, 0, 2},
         {"7.0 Megabytes", 0.5, "50% used", "of 10.0 Megabytes"}},
    };
    for (const auto& c : cases) {
        const StorageMeter got = apply_meta(c.before, c.meta);
        EXPECT_EQ(got.usage, c.after.usage) << c.name;
        EXPECT_NEAR(got.fraction, c.after.fraction, 1e-12) << c.name;
        EXPECT_EQ(got.percent, c.after.percent) << c.name;
        EXPECT_EQ(got.quota, c.after.quota) << c.name;
    }
}

TEST(StorageMeter, StartsWithADash) {
    const StorageMeter fresh{};
    EXPECT_EQ(fresh.usage, "—");
    EXPECT_EQ(fresh.percent, "");
    EXPECT_EQ(fresh.quota, "");
    EXPECT_EQ(fresh.fraction, 0);
}

TEST(MetaPayload, RoundTripsAndRefusesOtherShapes) {
    const MetaMessage meta{123456, 10 * GIB, 10, 42};
    const nlohmann::json payload = meta_payload(meta);
    EXPECT_EQ(payload, nlohmann::json::parse("[123456, 10737418240, 10.0, 42]"));
    const auto back = read_meta_payload(payload);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->used, meta.used);
    EXPECT_EQ(back->quota_bytes, meta.quota_bytes);
    EXPECT_EQ(back->quota_gb, meta.quota_gb);
    EXPECT_EQ(back->files, meta.files);

    struct Case {
        const char* name;
        const char* payload;
    } refused[] = {
        {"null", "null"},
        {"three items", "[1, 2, 3]"},
        {"a text among them", "[1, \"2\", 3, 4]"},
        {"an object", "{\"used\": 1}"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(read_meta_payload(nlohmann::json::parse(c.payload)).has_value()) << c.name;
    }
}
