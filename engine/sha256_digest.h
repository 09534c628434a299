// A SHA-256 digest held as its 32 bytes.
//
// Every file of a folder has a base record, a scan record and a server entry
// in a pass, each with a hash: as 64 characters of text on the heap a hash
// cost about four times its bytes, the largest part of a pass's memory on a
// big folder. The text form (64 lowercase hex digits) is used at the edges
// only: state.json, the manifest, requests, the journal and the logs read
// and write exactly the text they did.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

class Sha256Digest {
public:
    static constexpr std::size_t SIZE = 32;

    // No digest: the content is not known (e.g. a record made from a file's
    // status alone). Written as "".
    Sha256Digest() = default;

    // The digest written as exactly 64 lowercase hex digits; nothing for any
    // other text (upper case included: no writer of this system produces it).
    static std::optional<Sha256Digest> from_hex(std::string_view text) noexcept;
    // `bytes` holds SIZE bytes.
    static Sha256Digest from_bytes(const unsigned char* bytes) noexcept;

    bool empty() const noexcept { return !set_; }
    // 64 lowercase hex digits; "" when empty.
    std::string hex() const;
    // The first `digits` hex digits (all 64 at most); "" when empty.
    std::string hex_prefix(std::size_t digits) const;
    // Appends hex() to `out` without a temporary.
    void append_hex(std::string& out) const;
    const std::array<std::uint8_t, SIZE>& bytes() const noexcept { return bytes_; }

    bool operator==(const Sha256Digest&) const = default;
    auto operator<=>(const Sha256Digest&) const = default;

private:
    std::array<std::uint8_t, SIZE> bytes_{};
    bool set_ = false;
};

// The hex text as a JSON string ("" when empty).
void to_json(nlohmann::json& j, const Sha256Digest& d);
// Throws nlohmann::json::type_error when the value is not a string of 64
// lowercase hex digits; "" reads as the empty digest.
void from_json(const nlohmann::json& j, Sha256Digest& d);

}  // namespace lumvale

template <>
struct std::hash<lumvale::Sha256Digest> {
    std::size_t operator()(const lumvale::Sha256Digest& d) const noexcept {
        // The bytes of a digest are already evenly spread.
        std::size_t h;
        std::memcpy(&h, d.bytes().data(), sizeof h);
        return h;
    }
};
