/*
 * Signs one digest with a key made for the test and checks that verify_release_signature accepts
 * it in its allowed spellings and refuses it once key, signature or digest is changed. A second
 * key provides material that is well-formed but wrong.
 */
#include "update/release_signature.h"

#include <gtest/gtest.h>

#include "update/test_release_key.h"

namespace lumvale {
namespace {

TEST(ReleaseSignature, Verify) {
    testing::TestReleaseKey key, other;
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const std::string sig = key.sign_b64(digest);
    const std::string pub = key.public_b64();
    // Takes the padding off, to show that the verifier puts it back.
    auto strip = [](std::string s) {
        while (!s.empty() && s.back() == '=') s.pop_back();
        return s;
    };
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Encoded, 31, 32 and 33 bytes all give 44 characters, so these two keys can be told from a
    // real one only by their decoded size.
    const std::string key31 = base64_encode(std::string(31, 'k'));
    const std::string key33 = base64_encode(std::string(33, 'k'));
    std::string flipped = sig;
    // Swapping in 'A' or 'B' always changes the character and keeps the text valid base64, so the
    // refusal comes from the verification and not from decoding.
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string digest, sig, key;
        bool ok;
    } cases[] = {
        {"valid", digest, sig, pub, true},
        {"key without padding", digest, sig, strip(pub), true},
        {"signature without padding", digest, strip(sig), pub, true},
        {"digest in capitals and blanks", "  " + upper + "\n", sig, pub, true},
        {"another key", digest, sig, other.public_b64(), false},
        {"another key's signature", digest, other.sign_b64(digest), pub, false},
        {"changed signature", digest, flipped, pub, false},
        {"other digest", "0" + digest.substr(1), sig, pub, false},
        {"signature over another message", digest, key.sign_b64("abc"), pub, false},
        {"empty key", digest, sig, "", false},
        {"empty signature", digest, "", pub, false},
        {"empty digest", "", sig, pub, false},
        {"31-byte key", digest, sig, key31, false},
        {"33-byte key", digest, sig, key33, false},
        {"key not base64", digest, sig, "!!!!", false},
        {"signature not base64", digest, "#" + sig.substr(1), pub, false},
    };
    for (const auto& c : cases) {
        // The two "without padding" rows and the one with capitals and blanks must pass with the
        // very same signature.
        EXPECT_EQ(verify_release_signature(c.digest, c.sig, c.key), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace lumvale
