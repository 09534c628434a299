/*
 * Checks both key kinds against real PEM files in a temporary folder: creation, reloading, and
 * refusal of the wrong kind. Signatures are verified through OpenSSL directly, from the base64
 * texts alone, so the encodings are tested as well.
 */
#include "server/keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "server/secrets.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

// Verifies the way a client does: raw 32-byte public key, base64 signature.
bool verifies(const std::string& pub_b64, const std::string& message, const std::string& sig_b64) {
    auto pub = base64_decode(pub_b64);
    auto sig = base64_decode(sig_b64);
    // The size is checked first because the call below is told to read 32 bytes.
    if (!pub || !sig || pub->size() != 32) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(pub->data()), 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

TEST(KeysTest, ReleaseKeySignsAndIsKeptAcrossLoads) {
    TestDir dir;
    auto pem = dir.path() / "release-key.pem";
    ReleaseKey key = ReleaseKey::load_or_create(pem);
    struct stat st {};
    ASSERT_EQ(::stat(pem.c_str(), &st), 0);
    // The private key is stored unencrypted, so no other account may read the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string digest(64, 'a');
    std::string sig = key.sign_b64(digest);
    EXPECT_TRUE(verifies(key.public_key_b64(), digest, sig));
    // A signature must not hold for another message of the same length.
    EXPECT_FALSE(verifies(key.public_key_b64(), std::string(64, 'b'), sig));

    // The file now exists, so this load must return the stored key, not a fresh one.
    ReleaseKey again = ReleaseKey::load_or_create(pem);
    EXPECT_EQ(again.public_key_b64(), key.public_key_b64());
}

TEST(KeysTest, DiagKeyGivesModulusAndExponent) {
    TestDir dir;
    DiagKey key = DiagKey::load_or_create(dir.path() / "diag-key.pem", 1024);
    EXPECT_EQ(key.exponent(), 65537);
    auto n = base64_decode(key.modulus_b64());
    ASSERT_TRUE(n);
    // 1024 bits are 128 bytes.
    EXPECT_EQ(n->size(), 128u);
    EXPECT_NE(static_cast<unsigned char>((*n)[0]) & 0x80, 0);  // big-endian, top bit set
    // Asks for the default 2048 bits, yet must get the stored 1024-bit key.
    EXPECT_EQ(DiagKey::load_or_create(dir.path() / "diag-key.pem").modulus_b64(), key.modulus_b64());
}

TEST(KeysTest, AKeyOfAnotherKindIsRefused) {
    TestDir dir;
    auto pem = dir.path() / "key.pem";
    // Leaves an RSA key in the file, which the Ed25519 load must then reject.
    DiagKey::load_or_create(pem, 1024);
    EXPECT_THROW(ReleaseKey::load_or_create(pem), std::runtime_error);
}

}  // namespace
}  // namespace lumvale::server
