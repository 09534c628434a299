// RSAES-OAEP encryption (PKCS #1 v2.2, RFC 8017) with SHA-256, MGF1-SHA-256
// and an empty label: how a log file's content key is sealed to the server's
// public key. Any standard RSA-OAEP decryption with those parameters opens it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "diag/log_cipher.h"

namespace lumvale {

// MGF1 over SHA-256: SHA-256(seed || 4-byte big-endian counter) for counter
// 0, 1, 2, ... cut to `length` bytes.
std::string _mgf1(std::string_view seed, std::size_t length);

// Seals `message` to the public key (n, e), both unsigned big-endian bytes.
// The result is exactly as long as the modulus in bytes. Throws CryptoError
// "message too long for RSA-OAEP" when the modulus is too short for the
// message (under 98 bytes for a 32-byte key) and CryptoError for a key that
// cannot be an RSA key (exponent even or below 3, or not below the modulus).
std::string _rsa_oaep_encrypt(std::string_view n, std::string_view e, std::string_view message);

}  // namespace lumvale
