// The log's line cipher: an HMAC-SHA256 counter-mode keystream XORed over
// each entry, under a fresh random 12-byte nonce per line. A line token is
// base64(nonce || ciphertext); the ciphertext is exactly as long as the
// entry's UTF-8 text. Tokens carry no integrity tag, by format.
//
// Keys are 32 bytes held in std::string. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumvale {

inline constexpr std::size_t LOG_KEY_SIZE = 32;
inline constexpr std::size_t NONCE_SIZE = 12;
// Marks an entry sealed under the fallback key instead of the file's content key.
inline constexpr std::string_view ENC_PREFIX = "$1$";

// A failure of the crypto library or of the random source.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// n bytes from the system's secure random source; CryptoError when it fails.
std::string secure_random_bytes(std::size_t n);

// First n bytes of HMAC-SHA256(key, nonce || counter as 4 big-endian bytes)
// for counter 0, 1, 2, ...
std::string _keystream(std::string_view key, std::string_view nonce, std::size_t n);

// The text with every byte that does not belong to well-formed UTF-8 replaced
// by "?", so the sealed plaintext is always valid UTF-8.
std::string utf8_or_question_marks(std::string_view text);

// The line token of one entry's text under `key` (fresh nonce each call).
std::string _line_token(std::string_view key, std::string_view text);

// The text inside a token, or nothing when it is not a token (not base64,
// shorter than a nonce).
std::optional<std::string> open_line_token(std::string_view key, std::string_view token);

// SHA-256 of a log passphrase: the key of "$1$" lines.
std::string log_key_from_passphrase(std::string_view passphrase);

// The fallback key of this build, derived from its log passphrase once.
const std::string& log_fallback_key();

// "$1$" and the token of the text under the fallback key; the text itself
// when encryption fails, so an entry is never lost.
std::string _enc_line(std::string_view text) noexcept;

}  // namespace lumvale
