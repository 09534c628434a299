/*
 * Checks hashing, token splitting and base64 through the public functions alone, with no state
 * shared between the tests. Salts are random, so the hashes are verified or compared with each
 * other, not with fixed text.
 */
#include "server/secrets.h"

#include <gtest/gtest.h>

namespace lumvale::server {
namespace {

TEST(SecretsTest, PasswordHashesAreSaltedAndVerify) {
    std::string a = hash_secret("correct horse");
    std::string b = hash_secret("correct horse");
    EXPECT_NE(a, b);  // salted
    EXPECT_EQ(a.find("correct"), std::string::npos);
    EXPECT_TRUE(verify_secret("correct horse", a));
    EXPECT_FALSE(verify_secret("correct horse ", a));
    EXPECT_FALSE(verify_secret("", a));
    EXPECT_FALSE(verify_secret("correct horse", "garbage"));
    // Well-formed fields are not enough: an iteration count of 0 must be refused too.
    EXPECT_FALSE(verify_secret("correct horse", "pbkdf2-sha256$0$AAAA$AAAA"));
}

TEST(SecretsTest, TokensSplitIntoDeviceAndSecret) {
    auto t = split_token("42.abcDEF-_");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->device_id, 42);
    EXPECT_EQ(t->secret, "abcDEF-_");
    for (const char* bad : {"", "42", "42.", ".abc", "x.abc", "-1.abc", "0.abc", "4 2.abc"}) {
        EXPECT_FALSE(split_token(bad)) << bad;
    }
    std::string salt = new_salt();
    std::string secret = new_token_secret();
    EXPECT_GE(secret.size(), 43u);
    EXPECT_EQ(hash_token_secret(salt, secret), hash_token_secret(salt, secret));
    EXPECT_NE(hash_token_secret(salt, secret), hash_token_secret(new_salt(), secret));
}

TEST(SecretsTest, Base64RoundTripsWithAndWithoutPadding) {
    // The explicit length 3 keeps the bytes after the leading NUL, where a plain literal would
    // end.
    for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                          std::string("\x00\xff\x10", 3)}) {
        std::string enc = base64_encode(s);
        EXPECT_EQ(base64_decode(enc).value_or("?"), s) << enc;
        while (!enc.empty() && enc.back() == '=') enc.pop_back();
        EXPECT_EQ(base64_decode(enc).value_or("?"), s) << enc;
    }
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_FALSE(base64_decode("!!!!"));
    // The bits 11111011 11111111 split into 62, 63 and, zero-filled, 60: "-", "_" and "8".
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace lumvale::server
