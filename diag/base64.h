// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the text
// form of the log's tokens, envelope and public key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

std::string base64_encode(std::string_view bytes);

// The bytes, or nothing when the text is not padded standard base64 (wrong
// length, a character outside the alphabet, misplaced padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumvale
