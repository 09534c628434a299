/*
 * Turns bytes into padded base64 text and back. Both directions rest on one alphabet: encoding
 * indexes it directly, decoding looks characters up in a reverse table built from it at compile
 * time. Decoding stops with nothing at the first misplaced character, so a caller gets the whole
 * result or none.
 */
#include "diag/base64.h"

#include <array>
#include <cstdint>

namespace lumvale {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
    std::array<int8_t, 256> v{};
    // -1 marks bytes outside the alphabet. '=' is among them, so the decoder must handle padding
    // before it looks a character up.
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr std::array<int8_t, 256> VALUES = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the unsigned casts, bytes from 0x80 up could sign-extend and spoil the
        // neighbouring bits.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes may remain, and the absent ones count as zero bits: "f" (0x66) gives the
    // indexes 25 and 32, hence "Zg==".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only in the last group's final one or two places.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                // Shifting for a pad too keeps the real bytes at the same positions as in a full
                // group.
                v <<= 6;
                continue;
            }
            if (pad > 0) return std::nullopt;
            int8_t d = VALUES[static_cast<unsigned char>(c)];
            if (d < 0) return std::nullopt;
            v = v << 6 | static_cast<uint32_t>(d);
        }
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace lumvale
