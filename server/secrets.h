// Passwords, one-time codes and device tokens: random values and the salted
// hashes the server stores instead of the secrets themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumvale::server {

// Bytes from the system's cryptographic generator.
std::string random_bytes(std::size_t n);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// Standard base64; missing "=" padding is accepted. Nothing when malformed.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe base64 without padding (tokens).
std::string base64url_encode(std::string_view bytes);

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" of a password or code.
std::string hash_secret(std::string_view secret);
// True when `secret` matches a stored hash_secret text (constant time).
bool verify_secret(std::string_view secret, std::string_view stored);

// A device token is "<device id>.<random part>". Only a salted SHA-256 of
// the random part is stored; tokens are long and random, so one round of
// hashing is enough to make the stored form useless to a thief.
struct TokenParts {
    long long device_id;
    std::string secret;
};
std::optional<TokenParts> split_token(std::string_view token);
std::string new_token_secret();
std::string new_salt();
std::string hash_token_secret(std::string_view salt, std::string_view secret);

// Equal-length comparison in constant time.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace lumvale::server
