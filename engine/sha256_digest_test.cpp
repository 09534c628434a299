/*
 * Holds Sha256Digest to its hex text, its JSON form, its comparisons and its hash. Known inputs
 * hashed by sha256_hex and sha256_digest_of give real digests, and hand-made texts give the edges
 * of what from_hex takes.
 */
#include "engine/sha256_digest.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/paths.h"

using namespace lumvale;

// The rows differ from a valid text in length, letter case or a single character, so each rule of
// from_hex is met alone.
TEST(Sha256Digest, ReadsOnlyTheTextItWritesBack) {
    const std::string hello = sha256_hex("hello");
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"a real digest", hello, true},
        {"every digit", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"all zero", std::string(64, '0'), true},
        {"upper case", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
        {"63 digits", std::string(63, 'a'), false},
        {"65 digits", std::string(65, 'a'), false},
        {"a letter past f", std::string(63, 'a') + "g", false},
        {"a space", std::string(63, 'a') + " ", false},
        {"a short tag", "aa", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto d = Sha256Digest::from_hex(c.text);
        ASSERT_EQ(d.has_value(), c.valid) << c.what;
        // A refused text leaves no digest to write back; dereferencing the optional below would be
        // undefined.
        if (!d) continue;
        EXPECT_FALSE(d->empty()) << c.what;
        EXPECT_EQ(d->hex(), c.text) << c.what;
        EXPECT_EQ(d->hex_prefix(12), c.text.substr(0, 12)) << c.what;
        EXPECT_EQ(nlohmann::json(*d), c.text) << c.what;
        EXPECT_EQ(nlohmann::json(c.text).get<Sha256Digest>(), *d) << c.what;
    }
}

TEST(Sha256Digest, TheEmptyDigestIsWrittenAsNothing) {
    const Sha256Digest none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.hex(), "");
    EXPECT_EQ(none.hex_prefix(12), "");
    EXPECT_EQ(nlohmann::json(none), "");
    EXPECT_EQ(nlohmann::json("").get<Sha256Digest>(), none);
    // The digest of all zero bytes is a digest, not the empty one.
    EXPECT_NE(*Sha256Digest::from_hex(std::string(64, '0')), none);
}

TEST(Sha256Digest, JsonThatIsNoDigestIsAnError) {
    // The two strings get as far as from_hex and are refused there; 5 and null fail earlier, when
    // the text is asked for.
    for (const auto& j : {nlohmann::json("aa"), nlohmann::json(std::string(64, 'A')), nlohmann::json(5),
                          nlohmann::json(nullptr)}) {
        EXPECT_THROW(j.get<Sha256Digest>(), nlohmann::json::exception) << j.dump();
    }
}

TEST(Sha256Digest, ComparesAndHashesByItsBytes) {
    const Sha256Digest a = sha256_digest_of("a"), b = sha256_digest_of("b");
    EXPECT_EQ(a, sha256_digest_of("a"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.hex(), sha256_hex("a"));
    EXPECT_EQ(Sha256Digest::from_bytes(a.bytes().data()), a);
    // The third element repeats the first. It is dropped only if equal digests also hash alike, so
    // the set ends with two.
    std::unordered_set<Sha256Digest> set{a, b, sha256_digest_of("a")};
    EXPECT_EQ(set.size(), 2u);
    // Ordered as their hex texts are.
    EXPECT_EQ(a < b, a.hex() < b.hex());
}
