/*
 * Seals a short message under an RSA public key. The message is padded into a data block, the
 * block and a fresh random seed are masked with each other through _mgf1, and the result is raised
 * to the public exponent modulo n. Nothing is kept between calls, and a failure is reported as
 * CryptoError.
 */
#include "diag/rsa_oaep.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace lumvale {

namespace {

constexpr std::size_t HASH_LEN = 32;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

// Reads big-endian bytes. Empty input gives zero, which the exponent check below then refuses as
// even.
Bignum to_bignum(std::string_view bytes) {
    Bignum b(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()), nullptr));
    if (!b) throw CryptoError("big number allocation failed");
    return b;
}

std::string sha256(std::string_view data) {
    unsigned char digest[HASH_LEN];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw CryptoError("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), len);
}

// The mask must be at least as long as the target; callers ask _mgf1 for exactly that length.
void xor_into(std::string& target, std::string_view mask) {
    for (std::size_t i = 0; i < target.size(); ++i) target[i] ^= mask[i];
}

}  // namespace

std::string _mgf1(std::string_view seed, std::size_t length) {
    std::string out;
    // Whole digests are appended before the cut, so the text can overshoot by up to one digest:
    // length 33 builds 64 bytes, then drops 31.
    out.reserve(length + HASH_LEN);
    std::string input(seed);
    // Four bytes after the seed hold the counter and are overwritten in place each round.
    input.resize(seed.size() + 4);
    for (uint32_t counter = 0; out.size() < length; ++counter) {
        input[seed.size()] = static_cast<char>(counter >> 24);
        input[seed.size() + 1] = static_cast<char>(counter >> 16);
        input[seed.size() + 2] = static_cast<char>(counter >> 8);
        input[seed.size() + 3] = static_cast<char>(counter);
        out += sha256(input);
    }
    out.resize(length);
    return out;
}

std::string _rsa_oaep_encrypt(std::string_view n, std::string_view e, std::string_view message) {
    Bignum modulus = to_bignum(n);
    Bignum exponent = to_bignum(e);
    // Modulus length in whole bytes, taken from its bits, so leading zero bytes in `n` do not
    // count.
    const long k = (BN_num_bits(modulus.get()) + 7) / 8;
    const long m_len = static_cast<long>(message.size());
    // Signed on purpose: for a tiny modulus the right side goes negative and the message is
    // refused, where an unsigned value would wrap to a huge limit. With k = 98 the limit is 98 -
    // 64 - 2 = 32 bytes.
    if (m_len > k - 2 * static_cast<long>(HASH_LEN) - 2)
        throw CryptoError("message too long for RSA-OAEP");
    // An exponent of 1 would leave the sealed key readable by anyone.
    if (!BN_is_odd(exponent.get()) || BN_is_one(exponent.get()) ||
        BN_cmp(exponent.get(), modulus.get()) >= 0)
        throw CryptoError("invalid RSA public exponent");

    const std::size_t db_len = static_cast<std::size_t>(k) - HASH_LEN - 1;
    std::string db = sha256("");
    // The zeros fill what is left. For k = 256 and a 32-byte message, db_len is 223 and 158 zeros
    // are added; for k = 98 none are. The 1 byte after them marks where the message starts.
    db.append(db_len - HASH_LEN - 1 - message.size(), '\0');
    db += '\x01';
    db.append(message);

    std::string seed = secure_random_bytes(HASH_LEN);
    // The order matters: the block is masked with the plain seed, then the seed with the masked
    // block. Decryption undoes these in reverse.
    xor_into(db, _mgf1(seed, db_len));  // db is now maskedDB
    xor_into(seed, _mgf1(db, HASH_LEN));  // seed is now maskedSeed
    std::string em = std::string(1, '\0') + seed + db;

    // The leading zero byte keeps EM below the modulus.
    Bignum m = to_bignum(em);
    Bignum c(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!c || !ctx || BN_mod_exp(c.get(), m.get(), exponent.get(), modulus.get(), ctx.get()) != 1)
        throw CryptoError("RSA modular exponentiation failed");
    std::string out(static_cast<std::size_t>(k), '\0');
    // Pads on the left with zeros, so a numerically small result still fills k bytes.
    if (BN_bn2binpad(c.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(k)) != k)
        throw CryptoError("RSA result does not fit the modulus");
    return out;
}

}  // namespace lumvale
