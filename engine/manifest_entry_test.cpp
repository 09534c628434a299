#include "engine/manifest_entry.h"

#include <gtest/gtest.h>

using namespace lumvale;

namespace {

// A digest whose 64 hex digits are all `c`.
Sha256Digest digits(char c) { return *Sha256Digest::from_hex(std::string(64, c)); }

}  // namespace

TEST(ManifestEntry, RoundTripsThroughJson) {
    // The path holds non-ASCII UTF-8 bytes, and the time has a fraction of 1/8, which a double
    // holds exactly, so equality is a fair test.
    const ManifestEntry full{"Docs/\xC3\xA9t\xC3\xA9.txt", digits('a'), 12, 1700000000.125, false, 42};
    EXPECT_EQ(nlohmann::json(full).get<ManifestEntry>(), full);

    const ManifestEntry bare{"Docs/gone.txt", digits('b'), std::nullopt, std::nullopt, true, std::nullopt};
    nlohmann::json j = bare;
    // Absent fields must be left out of the object, not written as null; reading alone would not
    // show the difference, since it accepts both.
    EXPECT_FALSE(j.contains("size"));
    EXPECT_FALSE(j.contains("mtime"));
    EXPECT_EQ(j.get<ManifestEntry>(), bare);
}

TEST(ManifestEntry, ReadsAServerEntry) {
    // "extra" is a field the reader does not know; it must be ignored, not refused.
    auto e = nlohmann::json::parse(
                 R"({"path":"a/b.txt","sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","size":3,"mtime":1.5,"deleted":false,"rev":9,"extra":1})")
                 .get<ManifestEntry>();
    EXPECT_EQ(e, (ManifestEntry{"a/b.txt", digits('f'), 3, 1.5, false, 9}));
    // null counts as absent for the optional fields
    auto t = nlohmann::json::parse(R"({"path":"a","sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","deleted":true,"size":null,"mtime":null})")
                 .get<ManifestEntry>();
    EXPECT_FALSE(t.size.has_value());
    EXPECT_FALSE(t.mtime.has_value());
}

TEST(ManifestEntry, RequiredFieldsMissingOrMistypedAreErrors) {
    // In order: each required field missing in turn, "deleted" as a string, "size" as a string, a
    // digest that is too short, and one in upper case. The size case shows that an optional field
    // may be absent but not mistyped.
    const char* bad[] = {
        R"({"sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","deleted":false})",
        R"({"path":"a","deleted":false})",
        R"({"path":"a","sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})",
        R"({"path":"a","sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","deleted":"no"})",
        R"({"path":"a","sha256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","deleted":false,"size":"3"})",
        R"({"path":"a","sha256":"ff","deleted":false})",
        R"({"path":"a","sha256":"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF","deleted":false})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(nlohmann::json::parse(text).get<ManifestEntry>(), nlohmann::json::exception) << text;
    }
}

// The server-list map's packed entry gives back every field, set or not.
TEST(RemoteEntry, KeepsEveryFieldButThePath) {
    const auto hash = *Sha256Digest::from_hex(std::string(64, 'c'));
    struct Case {
        const char* what;
        ManifestEntry entry;
    } cases[] = {
        {"all fields", {"a/b.txt", hash, 12, 1700000000.25, false, 7}},
        {"tombstone, no size or time", {"gone.txt", hash, std::nullopt, std::nullopt, true, 3}},
        {"unknown hash, no rev", {"c.txt", Sha256Digest(), 0, 0.0, false, std::nullopt}},
        {"nothing optional", {"d.txt", hash, std::nullopt, std::nullopt, false, std::nullopt}},
        {"negative time and rev", {"e.txt", hash, 1, -2.5, false, -1}},
    };
    for (const auto& c : cases) {
        const RemoteEntry packed(c.entry);
        EXPECT_EQ(packed.size(), c.entry.size) << c.what;
        EXPECT_EQ(packed.mtime(), c.entry.mtime) << c.what;
        EXPECT_EQ(packed.rev(), c.entry.rev) << c.what;
        EXPECT_EQ(packed.live(), c.entry.live()) << c.what;
        EXPECT_EQ(packed.with_path(c.entry.path), c.entry) << c.what;
    }
    // A set field of 0 is not an absent one.
    EXPECT_NE(RemoteEntry(cases[2].entry), RemoteEntry(cases[3].entry));
}
