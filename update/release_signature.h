// The Ed25519 check of a published build: the release key signs the
// lower-case hexadecimal SHA-256 digest text of the artefact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

// Standard base64 with its trailing "=" optional (added until the length is
// a multiple of 4); nothing when it still does not decode.
std::optional<std::string> decode_base64_unpadded(std::string_view text);

// True only when `signature_b64` is a valid Ed25519 signature under the
// 32-byte public key `key_b64` over the digest text trimmed and in lower
// case. An empty key, signature or digest, a key of any other length, a
// decoding error or a failed verification refuse.
bool verify_release_signature(std::string_view sha256_hex, std::string_view signature_b64, std::string_view key_b64);

// `_verify_update_signature`: the same under this process's release key (the
// setting, or when that is empty the current LUMVALE_UPDATE_PUBKEY).
bool _verify_update_signature(std::string_view sha256_hex, std::string_view signature_b64);

}  // namespace lumvale
