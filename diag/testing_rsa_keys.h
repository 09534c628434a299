// Test helpers: RSA keys made by OpenSSL in the test, and the standard EVP
// RSA-OAEP decryption (SHA-256, MGF1-SHA-256, empty label) the server would
// use, as an oracle independent of the log's own sealing code.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/json_file.h"
#include "diag/base64.h"
#include "diag/diag_pubkey.h"

namespace lumvale::testing_keys {

// Deleter that gives the key back to OpenSSL when the last Pkey copy goes.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

// Makes a new key pair on each call, so callers can count on the size but not on the key bytes.
inline Pkey generate_rsa(unsigned bits) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure, so a null context is never used, and the key is
    // wrapped only once generation has succeeded.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw std::runtime_error("RSA key generation failed");
    return Pkey(key, PkeyFree{});
}

// Returns a key number as big-endian bytes without leading zeros, the form the sealing code takes
// for n and e.
inline std::string bn_param_bytes(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    // With `bn` null on entry, OpenSSL allocates the number and the caller must free it, hence
    // BN_free below.
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("no RSA parameter");
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

inline DiagPubkey public_key(EVP_PKEY* key) {
    return {bn_param_bytes(key, OSSL_PKEY_PARAM_RSA_N), bn_param_bytes(key, OSSL_PKEY_PARAM_RSA_E)};
}

// No cipher or passphrase is passed, so the PEM text is unencrypted.
inline std::string private_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("PEM export failed");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed
    // on return.
    return std::string(data, static_cast<std::size_t>(len));
}

// The application configuration with the key cached as the ping gives it.
inline void write_app_conf(const std::filesystem::path& path, EVP_PKEY* key) {
    DiagPubkey pub = public_key(key);
    nlohmann::json e = 0;
    // Folds the big-endian bytes into one JSON number: 01 00 01 goes 1, 256, 65537. The exponent
    // must fit in 64 bits. The modulus is far too large for that and is stored as base64 instead.
    for (unsigned char c : pub.e) e = e.get<uint64_t>() * 256 + c;
    write_json_file(path, nlohmann::json{{"interval", 300},
                                         {"diag_pubkey", {{"n", base64_encode(pub.n)}, {"e", e}}}},
                    2);
}

// Standard RSA-OAEP decryption; throws when the ciphertext does not open.
inline std::string oaep_decrypt(EVP_PKEY* key, const std::string& sealed) {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                              EVP_PKEY_CTX_free);
    std::size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // Padding and digests can be set only after decrypt_init. Both digests are named because
    // OpenSSL's OAEP default is SHA-1, which would not match the sealing. The last call has no
    // output buffer and only asks for the size needed.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, sealed.size()) != 1)
        throw std::runtime_error("RSA-OAEP setup failed");
    std::string out(len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                         sealed.size()) != 1)
        throw std::runtime_error("RSA-OAEP decryption failed");
    // The first size was an upper bound; the second call sets the true one. A 2048-bit key may ask
    // for up to 256 bytes while a sealed content key yields 32.
    out.resize(len);
    return out;
}

}  // namespace lumvale::testing_keys
