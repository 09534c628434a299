// Tests only: an Ed25519 key pair made in the test, signing digest texts as
// the server's release key does.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "diag/base64.h"

namespace lumvale::testing {

// Holds a fresh key pair for each object, so a signature from one object does not verify with
// another's public key; tests use this for the wrong-signature case.
class TestReleaseKey {
public:
    TestReleaseKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        // `key` stays null until generation succeeds, so nothing leaks when this throws.
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
            throw std::runtime_error("ed25519 keygen failed");
        }
        key_.reset(key);
    }
    // Standard base64 of the 32 public bytes.
    std::string public_b64() const {
        // An Ed25519 public key is 32 bytes raw; `len` gives the buffer size and receives the
        // length written.
        unsigned char raw[32];
        size_t len = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1) throw std::runtime_error("raw key");
        return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
    }
    // Signs the bytes exactly as given. For a release that is the hexadecimal digest text, not the
    // digest's 32 raw bytes.
    std::string sign_b64(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        // Ed25519 does its own hashing, so no digest type is passed, and it signs in one call
        // rather than in updates. The signature is 64 bytes.
        if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("ed25519 sign failed");
        }
        return base64_encode(std::string_view(reinterpret_cast<const char*>(sig), len));
    }

private:
    // A function-pointer deleter has no usable default, so it is given here and the constructor
    // fills in the key with reset().
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace lumvale::testing
