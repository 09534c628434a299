/*
 * Checks the mask generator against digests built by hand, and the sealing against OpenSSL's own
 * decryption. Fresh keys of several sizes are made for each run, so the tests compare behaviour
 * and round trips, not stored ciphertexts.
 */
#include "diag/rsa_oaep.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "diag/testing_rsa_keys.h"

using namespace lumvale;
namespace tk = lumvale::testing_keys;

namespace {
std::string sha256(const std::string& data) {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

TEST(Mgf1, ConcatenatesSha256OfSeedAndCounter) {
    const std::string seed = "seed bytes";
    // The explicit length 4 is needed, because a plain C string would end at the first zero byte.
    std::string expected = sha256(seed + std::string("\0\0\0\0", 4)) + sha256(seed + std::string("\0\0\0\1", 4));
    // The lengths sit around the digest size of 32: nothing, part of a block, one block, one byte
    // into the second, and two full blocks.
    for (std::size_t n : {0u, 1u, 32u, 33u, 64u}) EXPECT_EQ(_mgf1(seed, n), expected.substr(0, n)) << n;
}

// 97 bytes is one short of what a 32-byte key needs (k - 2*32 - 2 >= 32).
TEST(RsaOaep, SealsTo98ByteModuliAndUpAndOpensWithStandardDecryption) {
    struct Case {
        unsigned bits;
        bool seals;
    } cases[] = {{776, false}, {784, true}, {1024, true}, {2048, true}};
    const std::string content_key(32, '\x42');
    for (const auto& c : cases) {
        tk::Pkey key = tk::generate_rsa(c.bits);
        DiagPubkey pub = tk::public_key(key.get());
        // The limit is tested to the byte, so the key must have exactly the size asked for.
        ASSERT_EQ(pub.n.size(), c.bits / 8);
        if (!c.seals) {
            try {
                _rsa_oaep_encrypt(pub.n, pub.e, content_key);
                ADD_FAILURE() << c.bits << " bits sealed";
            } catch (const CryptoError& e) {
                EXPECT_STREQ(e.what(), "message too long for RSA-OAEP");
            }
            continue;
        }
        std::string sealed = _rsa_oaep_encrypt(pub.n, pub.e, content_key);
        EXPECT_EQ(sealed.size(), c.bits / 8) << c.bits;
        EXPECT_EQ(tk::oaep_decrypt(key.get(), sealed), content_key) << c.bits;
        // Sealing the same input again must give other bytes, since each call draws its own seed.
        EXPECT_NE(_rsa_oaep_encrypt(pub.n, pub.e, content_key), sealed) << "seed not random";
    }
}

TEST(RsaOaep, RefusesExponentsNoRsaKeyHas) {
    tk::Pkey key = tk::generate_rsa(1024);
    DiagPubkey pub = tk::public_key(key.get());
    // In turn: one, an even number, an empty string that reads as zero, and the modulus itself,
    // which is not below the modulus. The 32-byte message fits a 1024-bit key, so the length check
    // is not what throws.
    for (const std::string& e : {std::string("\x01"), std::string("\x02"), std::string(), pub.n}) {
        EXPECT_THROW(_rsa_oaep_encrypt(pub.n, e, std::string(32, 'k')), CryptoError);
    }
}
