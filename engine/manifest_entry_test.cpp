#include "engine/manifest_entry.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(ManifestEntry, RoundTripsThroughJson) {
    const ManifestEntry full{"Docs/\xC3\xA9t\xC3\xA9.txt", std::string(64, 'a'), 12, 1700000000.125, false, 42};
    EXPECT_EQ(nlohmann::json(full).get<ManifestEntry>(), full);

    const ManifestEntry bare{"Docs/gone.txt", std::string(64, 'b'), std::nullopt, std::nullopt, true, std::nullopt};
    nlohmann::json j = bare;
    EXPECT_FALSE(j.contains("size"));
    EXPECT_FALSE(j.contains("mtime"));
    EXPECT_EQ(j.get<ManifestEntry>(), bare);
}

TEST(ManifestEntry, ReadsAServerEntry) {
    auto e = nlohmann::json::parse(
                 R"({"path":"a/b.txt","sha256":"ff","size":3,"mtime":1.5,"deleted":false,"rev":9,"extra":1})")
                 .get<ManifestEntry>();
    EXPECT_EQ(e, (ManifestEntry{"a/b.txt", "ff", 3, 1.5, false, 9}));
    // null counts as absent for the optional fields
    auto t = nlohmann::json::parse(R"({"path":"a","sha256":"ff","deleted":true,"size":null,"mtime":null})")
                 .get<ManifestEntry>();
    EXPECT_FALSE(t.size.has_value());
    EXPECT_FALSE(t.mtime.has_value());
}

TEST(ManifestEntry, RequiredFieldsMissingOrMistypedAreErrors) {
    const char* bad[] = {
        R"({"sha256":"ff","deleted":false})",
        R"({"path":"a","deleted":false})",
        R"({"path":"a","sha256":"ff"})",
        R"({"path":"a","sha256":"ff","deleted":"no"})",
        R"({"path":"a","sha256":"ff","deleted":false,"size":"3"})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(nlohmann::json::parse(text).get<ManifestEntry>(), nlohmann::json::exception) << text;
    }
}
