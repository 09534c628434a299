/*
 * Reads an RSA public key from the application's JSON configuration and seals a content key to it
 * as one header line. The modulus arrives as base64 and the exponent as a number or decimal text;
 * both end up as big-endian bytes for the encryption. Failures on the way, exceptions included,
 * come out as an empty optional.
 */
#include "diag/diag_pubkey.h"

#include <openssl/bn.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/json_file.h"
#include "diag/base64.h"
#include "diag/log_paths.h"
#include "diag/rsa_oaep.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// Big-endian bytes of a non-negative integer, no leading zeros.
std::string integer_bytes(uint64_t v) {
    // Prepending the lowest byte each round gives big-endian order: 65537 becomes 01 00 01. Zero
    // gives an empty string.
    std::string out;
    for (; v > 0; v >>= 8) out.insert(out.begin(), static_cast<char>(v & 0xFF));
    return out;
}

std::optional<std::string> decimal_bytes(const std::string& text) {
    // BN_dec2bn accepts a minus sign and stops quietly at the first non-digit, so the text must be
    // checked beforehand.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // A null pointer makes BN_dec2bn allocate the number, which the unique_ptr below then owns.
    BIGNUM* raw = nullptr;
    if (BN_dec2bn(&raw, text.c_str()) == 0) return std::nullopt;
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> bn(raw, BN_free);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::optional<std::string> exponent_bytes(const nlohmann::json& e) {
    // Must come before the signed test, which also holds for unsigned values: one above the
    // int64_t range would turn negative there.
    if (e.is_number_unsigned()) return integer_bytes(e.get<uint64_t>());
    if (e.is_number_integer()) {
        int64_t v = e.get<int64_t>();
        if (v < 0) return std::nullopt;
        return integer_bytes(static_cast<uint64_t>(v));
    }
    if (e.is_string()) return decimal_bytes(e.get<std::string>());
    return std::nullopt;
}

}  // namespace

fs::path default_app_conf_path() { return user_home_dir() / ".lumvale-app.json"; }

std::optional<DiagPubkey> _load_diag_pubkey(const fs::path& app_conf) {
    try {
        nlohmann::json conf = read_json_file(app_conf);
        if (!conf.is_object()) return std::nullopt;
        auto it = conf.find("diag_pubkey");
        if (it == conf.end() || !it->is_object() || it->empty()) return std::nullopt;
        const nlohmann::json& key = *it;
        auto n_field = key.find("n");
        auto e_field = key.find("e");
        if (n_field == key.end() || !n_field->is_string() || e_field == key.end()) return std::nullopt;
        std::optional<std::string> n = base64_decode(n_field->get<std::string>());
        std::optional<std::string> e = exponent_bytes(*e_field);
        // Empty text is valid base64 and decodes to an empty string, so an empty modulus needs its
        // own test.
        if (!n || n->empty() || !e) return std::nullopt;
        return DiagPubkey{std::move(*n), std::move(*e)};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> _diag_header(std::string_view content_key, const fs::path& app_conf) {
    try {
        std::optional<DiagPubkey> key = _load_diag_pubkey(app_conf);
        if (!key) return std::nullopt;
        return std::string(ENV_MAGIC) + base64_encode(_rsa_oaep_encrypt(key->n, key->e, content_key));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumvale
