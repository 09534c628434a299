/*
 * Checks the line cipher from outside: the keystream is rebuilt block by block with a separate
 * HMAC call, and tokens are sealed, taken apart as base64 and opened again. One fixed key serves
 * the keystream and token tests, so two seals of the same text can differ only through the nonce.
 * The last test goes through the build's passphrase instead, hashing it here to check the derived
 * fallback key and to open a prefixed line.
 */
#include "diag/log_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "diag/base64.h"
#include "diag/log_passphrase.h"

using namespace lumvale;

namespace {

const std::string KEY(32, '\x5a');

// One keystream block computed with OpenSSL's one-shot HMAC, independently
// of the incremental MAC context the cipher reuses.
std::string hmac_block(const std::string& key, const std::string& nonce, uint32_t counter) {
    std::string msg = nonce;
    // Most significant byte first: counter 258 appends 00 00 01 02.
    for (int shift : {24, 16, 8, 0}) msg += static_cast<char>((counter >> shift) & 0xFF);
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256(const std::string& data) {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

TEST(Keystream, IsHmacSha256OfNonceAndBigEndianCounter) {
    const std::string nonce = "0123456789ab";
    std::string expected;
    // Four blocks of 32 bytes make 128, the largest n asked for below.
    for (uint32_t c = 0; c < 4; ++c) expected += hmac_block(KEY, nonce, c);
    // The sizes sit around block edges: 31 and 32 bytes need one block, 33 needs two, and 100
    // stops 4 bytes into the fourth.
    for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 100u, 128u}) {
        EXPECT_EQ(_keystream(KEY, nonce, n), expected.substr(0, n)) << "n=" << n;
    }
    // One changed nonce byte, or another key, must change the stream; otherwise that input would
    // not be reaching the MAC.
    EXPECT_NE(_keystream(KEY, "0123456789ac", 32), expected.substr(0, 32));
    EXPECT_NE(_keystream(std::string(32, '\x5b'), nonce, 32), expected.substr(0, 32));
}

TEST(LineToken, HoldsNonceAndCiphertextOfTheTextsLengthAndOpens) {
    const std::string texts[] = {"",
                                 "x",
                                 "2025-03-07 14:15:02 INFO  sync: start  (root=/home/a, known files=3)",
                                 "2025-03-07 14:15:02 ERROR update: failed\nstd::runtime_error: boom",
                                 "Grüße aus Zürich ✓ 😀",
                                 std::string(5000, 'z')};
    for (const std::string& text : texts) {
        std::string token = _line_token(KEY, text);
        std::optional<std::string> raw = base64_decode(token);
        ASSERT_TRUE(raw) << token;
        // The nonce adds 12 bytes and nothing is padded, so the empty text still gives 12 raw
        // bytes.
        EXPECT_EQ(raw->size(), NONCE_SIZE + text.size()) << text;
        EXPECT_EQ(open_line_token(KEY, token), text);
        if (text.size() >= 8) {  // shorter texts may turn up in random bytes by chance
            EXPECT_EQ(raw->find(text), std::string::npos) << "text in clear: " << text;
        }
    }
}

TEST(LineToken, TwoTokensOfTheSameTextDiffer) {
    std::string a = _line_token(KEY, "same text");
    std::string b = _line_token(KEY, "same text");
    EXPECT_NE(a, b);
    // The nonces are compared on their own because a repeated nonce under one key repeats the
    // keystream, and XORing two such ciphertexts would cancel it out.
    EXPECT_NE(base64_decode(a)->substr(0, NONCE_SIZE), base64_decode(b)->substr(0, NONCE_SIZE));
    EXPECT_EQ(open_line_token(KEY, a), "same text");
    EXPECT_EQ(open_line_token(KEY, b), "same text");
}

TEST(LineToken, BytesOutsideUtf8BecomeQuestionMarks) {
    // Replacement is per byte, so a three-byte surrogate becomes three question marks. The literal
    // with \xff is split before "b" because a hex escape swallows every hex digit after it.
    struct Case {
        std::string in, sealed;
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},       // well-formed: kept
        {"a\xff" "b", "a?b"},                 // byte never valid in UTF-8
        {"name \xe9t\xe9", "name ?t?"},       // Latin-1 text
        {"cut \xe2\x9c", "cut ??"},           // truncated sequence
        {"\xc0\xaf", "??"},                   // overlong "/"
        {"\xed\xa0\x80", "???"},              // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_or_question_marks(c.in), c.sealed) << c.in;
        EXPECT_EQ(open_line_token(KEY, _line_token(KEY, c.in)), c.sealed) << c.in;
    }
}

TEST(LineToken, OpeningRejectsWhatIsNoToken) {
    EXPECT_FALSE(open_line_token(KEY, "not base64!").has_value());
    // Five bytes cannot hold a 12-byte nonce, while exactly twelve are a nonce with an empty text:
    // a valid token, not a failure.
    EXPECT_FALSE(open_line_token(KEY, base64_encode("short")).has_value());
    EXPECT_EQ(open_line_token(KEY, base64_encode(std::string(12, 'n'))), "");
}

TEST(FallbackLine, IsPrefixedTokenUnderTheSha256OfTheBuildPassphrase) {
    const std::string& passphrase = build_log_passphrase();
    ASSERT_EQ(passphrase.size(), LOG_PASSPHRASE_LENGTH);
    for (char c : passphrase) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << int(c);
    EXPECT_EQ(log_fallback_key(), sha256(passphrase));

    std::string line = _enc_line("2025-03-07 14:15:02 INFO  hello");
    // The prefix is not part of the base64, so it is cut off before the token is opened.
    ASSERT_EQ(line.substr(0, 3), "$1$");
    EXPECT_EQ(open_line_token(sha256(passphrase), line.substr(3)), "2025-03-07 14:15:02 INFO  hello");
}
