/*
 * Converts digests between raw bytes, lowercase hex text and JSON strings. Both factories fill a
 * digest and then mark it set. The writers all end in append_hex, which checks that mark, so an
 * unset digest comes out as empty text.
 */
#include "engine/sha256_digest.h"

#include "base/hex.h"

namespace lumvale {

namespace {

int nibble(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Sha256Digest> Sha256Digest::from_hex(std::string_view text) noexcept {
    if (text.size() != 2 * SIZE) return std::nullopt;
    Sha256Digest d;
    for (std::size_t i = 0; i < SIZE; ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
        d.bytes_[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Without this mark, 64 zeros would equal the empty digest, whose bytes are zero too.
    d.set_ = true;
    return d;
}

Sha256Digest Sha256Digest::from_bytes(const unsigned char* bytes) noexcept {
    Sha256Digest d;
    std::memcpy(d.bytes_.data(), bytes, SIZE);
    d.set_ = true;
    return d;
}

void Sha256Digest::append_hex(std::string& out) const {
    if (set_) append_hex_lower(out, bytes_.data(), SIZE);
}

std::string Sha256Digest::hex() const {
    std::string out;
    out.reserve(2 * SIZE);
    append_hex(out);
    return out;
}

std::string Sha256Digest::hex_prefix(std::size_t digits) const {
    std::string out = hex();
    if (out.size() > digits) out.resize(digits);
    return out;
}

void to_json(nlohmann::json& j, const Sha256Digest& d) { j = d.hex(); }

void from_json(const nlohmann::json& j, Sha256Digest& d) {
    // get_ref throws type_error for a value that is not a string, so numbers and null never reach
    // the parsing.
    const auto& text = j.get_ref<const std::string&>();
    if (text.empty()) {
        d = Sha256Digest();
        return;
    }
    auto parsed = Sha256Digest::from_hex(text);
    if (!parsed) throw nlohmann::json::type_error::create(302, "not a SHA-256 digest in hex", &j);
    d = *parsed;
}

}  // namespace lumvale
