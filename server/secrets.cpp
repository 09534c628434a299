/*
 * Makes and checks the server's secrets in two ways. hash_secret and verify_secret use slow PBKDF2
 * and a text that carries its own parameters, which suits secrets that people choose. Device
 * tokens hold 32 random bytes, too many to guess, so hash_token_secret gets by with one salted
 * SHA-256. Both rest on the random and base64 helpers, and same_secret does the final comparison
 * in verify_secret.
 */
#include "server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "engine/paths.h"

namespace lumvale::server {

namespace {

// Enough to make guessing a stolen hash slow while linking a device stays
// well under a tenth of a second.
constexpr int PBKDF2_ITERATIONS = 100000;
// The output size of SHA-256. verify_secret refuses a stored hash of any other length.
constexpr std::size_t HASH_BYTES = 32;

// The iteration count is a parameter because verify_secret must repeat the count stored with the
// hash, which may differ from the current constant.
std::string pbkdf2(std::string_view secret, std::string_view salt, int iterations) {
    std::string out(HASH_BYTES, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("pbkdf2 failed");
    }
    return out;
}

// Empty parts are kept, so "a$$b" gives three parts and an empty text gives one. The parts are
// views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("no random bytes available");
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Every 3 bytes, rounded up, become 4 characters, and the extra one is for the NUL that
    // EVP_EncodeBlock writes. For 16 bytes that is 25, cut to 24 afterwards.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Takes the standard alphabet with or without padding, and gives nullopt when decoding fails. The
// output of base64url_encode may hold '-' or '_', which this does not accept.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string padded(text);
    while (padded.size() % 4 != 0) padded += '=';
    if (padded.empty()) return std::string();
    std::string out(padded.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(padded.data()),
                            static_cast<int>(padded.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = 0;
    if (padded.size() >= 1 && padded[padded.size() - 1] == '=') ++pad;
    if (padded.size() >= 2 && padded[padded.size() - 2] == '=') ++pad;
    // For "TQ==" the decoder reports 3 bytes and pad is 2, which leaves the single byte "M".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string s = base64_encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (auto& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return s;
}

// Each call draws a new salt, so the same secret gives a different text every time. Base64 has no
// '$', so the result splits into exactly four parts.
std::string hash_secret(std::string_view secret) {
    std::string salt = random_bytes(16);
    return "pbkdf2-sha256$" + std::to_string(PBKDF2_ITERATIONS) + "$" + base64_encode(salt) + "$" +
           base64_encode(pbkdf2(secret, salt, PBKDF2_ITERATIONS));
}

// A malformed stored text gives false and does not throw. As the count is read from the text,
// raising PBKDF2_ITERATIONS leaves older hashes valid.
bool verify_secret(std::string_view secret, std::string_view stored) {
    auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
    int iterations = 0;
    auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // The pointer test refuses trailing characters, such as "1000x", which from_chars alone would
    // read as 1000.
    if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations <= 0) return false;
    auto salt = base64_decode(parts[2]);
    auto expected = base64_decode(parts[3]);
    if (!salt || !expected || expected->size() != HASH_BYTES) return false;
    return same_secret(pbkdf2(secret, *salt, iterations), *expected);
}

// Splits at the first dot, so "12.abc" gives id 12 and secret "abc". A missing half, as in "12."
// or ".abc", an id that is not a plain number, and an id of 0 or less give nullopt.
std::optional<TokenParts> split_token(std::string_view token) {
    std::size_t dot = token.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 >= token.size()) return std::nullopt;
    long long id = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + dot, id);
    if (ec != std::errc() || ptr != token.data() + dot || id <= 0) return std::nullopt;
    return TokenParts{id, std::string(token.substr(dot + 1))};
}

std::string new_token_secret() { return base64url_encode(random_bytes(32)); }

std::string new_salt() { return base64_encode(random_bytes(16)); }

// The salt goes in as its text, not decoded. Any change to this layout would stop the stored token
// hashes from matching.
std::string hash_token_secret(std::string_view salt, std::string_view secret) {
    std::string input(salt);
    input += '$';
    input += secret;
    return sha256_hex(input);
}

// The sizes are compared first because CRYPTO_memcmp reads the same count from both sides. Its
// running time does not show where the contents differ, which == would not promise.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumvale::server
