// The server's two key pairs, each kept as a PEM file (owner-only) in the
// data folder and generated on first use; no key is built into the program.
//
//   ReleaseKey  Ed25519: signs the SHA-256 digest text of published builds.
//   DiagKey     RSA: its public half goes to devices, which seal their logs
//               under it; only the server's operator can open them.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumvale::server {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

class ReleaseKey {
public:
    // Loads the key at `pem`, generating and saving a new one when missing.
    static ReleaseKey load_or_create(const std::filesystem::path& pem);

    // Standard base64 of the 32 raw public-key bytes.
    std::string public_key_b64() const;
    // Standard base64 of the Ed25519 signature over `message`.
    std::string sign_b64(std::string_view message) const;

private:
    explicit ReleaseKey(PkeyPtr key) : key_(std::move(key)) {}
    PkeyPtr key_;
};

class DiagKey {
public:
    static DiagKey load_or_create(const std::filesystem::path& pem, int bits = 2048);

    // Standard base64 of the modulus, big-endian, and the public exponent
    // (read once: every ping carries them).
    const std::string& modulus_b64() const { return modulus_b64_; }
    long long exponent() const { return exponent_; }

private:
    explicit DiagKey(PkeyPtr key);
    PkeyPtr key_;
    std::string modulus_b64_;
    long long exponent_ = 0;
};

}  // namespace lumvale::server
