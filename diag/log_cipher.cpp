/*
 * Seals text into a base64 line and opens it again. HMAC-SHA256 over a random nonce and a counter
 * yields a keystream, and XOR with that stream serves both directions. _line_token and
 * open_line_token share _keystream and the layout of nonce followed by data, so a change to either
 * has to be made on both sides and makes existing lines unreadable. Fallback lines take the same
 * path, with a key derived from the passphrase.
 */
#include "diag/log_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "base/utf8.h"
#include "diag/base64.h"
#include "diag/log_passphrase.h"

namespace lumvale {

namespace {

// Lets a unique_ptr release the context on each of the throwing paths in _keystream.
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

EVP_MAC* hmac_algorithm() {
    // Fetched once: fetching per line would cost more than the MAC itself.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // The static keeps a failed fetch as well, so once it is null each later call throws here.
    if (!mac) throw CryptoError("HMAC is not available");
    return mac;
}

}  // namespace

std::string secure_random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes reports success only with 1. It is not called for n = 0, which yields an empty
    // string.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw CryptoError("secure random source failed");
    return out;
}

std::string _keystream(std::string_view key, std::string_view nonce, std::size_t n) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_algorithm()));
    if (!ctx) throw CryptoError("HMAC context allocation failed");
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // makes it measure the string itself.
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     params) != 1)
        throw CryptoError("HMAC key setup failed");
    std::string stream;
    // Whole 32-byte blocks are appended, so the stream can run up to 31 bytes past n before it is
    // cut. For n = 40, two blocks make 64 bytes and the last 24 are dropped.
    stream.reserve(n + 32);
    for (uint32_t counter = 0; stream.size() < n; ++counter) {
        // The counter is written high byte first, whatever the machine's byte order, so block 1
        // authenticates the nonce followed by 00 00 00 01.
        unsigned char block[4] = {static_cast<unsigned char>(counter >> 24),
                                  static_cast<unsigned char>(counter >> 16),
                                  static_cast<unsigned char>(counter >> 8),
                                  static_cast<unsigned char>(counter)};
        unsigned char out[32];
        std::size_t out_len = 0;
        // A null key re-initialises the context with the key already set.
        if ((counter > 0 && EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1) ||
            EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(nonce.data()),
                           nonce.size()) != 1 ||
            EVP_MAC_update(ctx.get(), block, sizeof block) != 1 ||
            EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1 || out_len != sizeof out)
            throw CryptoError("HMAC-SHA256 failed");
        stream.append(reinterpret_cast<const char*>(out), out_len);
    }
    stream.resize(n);
    return stream;
}

std::string utf8_or_question_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned int cp;
        std::size_t len = utf8_sequence_length(text, i, &cp);
        if (len == 0) {
            // Advancing by a single byte gives one question mark per invalid byte and lets a valid
            // character right behind it survive.
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string _line_token(std::string_view key, std::string_view text) {
    // Done before the stream is made, because the replacement can change the content and the
    // stream must match the final bytes.
    std::string data = utf8_or_question_marks(text);
    // Drawn anew for each line: the same nonce under the same key would repeat the keystream. It
    // is put in front of the data because opening the line needs it.
    std::string nonce = secure_random_bytes(NONCE_SIZE);
    std::string stream = _keystream(key, nonce, data.size());
    for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
    return base64_encode(nonce + data);
}

std::optional<std::string> open_line_token(std::string_view key, std::string_view token) {
    std::optional<std::string> raw = base64_decode(token);
    // nullopt means that the token is not base64 or is shorter than a nonce; a token of exactly
    // the nonce's length opens to an empty text.
    if (!raw || raw->size() < NONCE_SIZE) return std::nullopt;
    std::string nonce = raw->substr(0, NONCE_SIZE);
    std::string data = raw->substr(NONCE_SIZE);
    std::string stream = _keystream(key, nonce, data.size());
    for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
    return data;
}

std::string log_key_from_passphrase(std::string_view passphrase) {
    unsigned char digest[32];
    unsigned int len = 0;
    if (EVP_Digest(passphrase.data(), passphrase.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw CryptoError("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), len);
}

const std::string& log_fallback_key() {
    // Derived on first use and then shared. If the derivation throws, the static stays
    // uninitialised and the next call tries again.
    static const std::string key = log_key_from_passphrase(build_log_passphrase());
    return key;
}

std::string _enc_line(std::string_view text) noexcept {
    try {
        // The prefix stays outside the base64 part. Its "$" is not in the base64 alphabet, so such
        // a line cannot be mistaken for a bare token sealed under a content key.
        return std::string(ENC_PREFIX) + _line_token(log_fallback_key(), text);
    } catch (...) {
    }
    try {
        return std::string(text);
    } catch (...) {
        return std::string();
    }
}

}  // namespace lumvale
