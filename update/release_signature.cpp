/*
 * Verifies an Ed25519 signature with OpenSSL over the text of a digest, not over the file or the
 * digest's raw bytes. All three inputs are trimmed, then key and signature are decoded, and each
 * failure on the way ends in false. The artefact itself is not hashed here, so the caller has to
 * compare its digest with the same text.
 */
#include "update/release_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "diag/base64.h"
#include "update/update_settings.h"

namespace lumvale {

namespace {

// isspace is undefined for negative char values, hence the casts to unsigned char.
std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
    // A 32-byte key is 43 characters without padding and gets one "=", making 44; a 64-byte
    // signature has 86 and gets two, making 88.
    std::string padded(text);
    while (padded.size() % 4 != 0) padded.push_back('=');
    return base64_decode(padded);
}

bool verify_release_signature(std::string_view sha256_hex, std::string_view signature_b64, std::string_view key_b64) {
    try {
        const std::string key_text = trimmed(key_b64);
        const std::string sig_text = trimmed(signature_b64);
        std::string digest = trimmed(sha256_hex);
        if (key_text.empty() || sig_text.empty() || digest.empty()) return false;
        // The signature covers lower-case text, so a digest published in capitals would fail
        // without this.
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto key = decode_base64_unpadded(key_text);
        if (!key || key->size() != 32) return false;
        const auto sig = decode_base64_unpadded(sig_text);
        if (!sig) return false;
        std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
        if (!pkey) return false;
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        // Ed25519 does its own hashing, so OpenSSL wants a null digest type here and the whole
        // message in one EVP_DigestVerify call.
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
        // OpenSSL gives 1 for a match, 0 for a mismatch and may give a negative value on an error,
        // so a plain test for non-zero would accept errors.
        return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
    } catch (...) {
        return false;
    }
}

bool _verify_update_signature(std::string_view sha256_hex, std::string_view signature_b64) {
    std::string key = update_settings().pubkey;
    // Read at each call, so a change of the variable takes effect at once. With both sources empty
    // the key stays empty and every build is refused.
    if (key.empty()) key = process_env("LUMVALE_UPDATE_PUBKEY").value_or("");
    return verify_release_signature(sha256_hex, signature_b64, key);
}

}  // namespace lumvale
