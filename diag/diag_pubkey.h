// The server's diagnostic public key as cached in the application
// configuration, and the envelope line that seals a log file's content key to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

// First line of a log file whose entries are sealed under its own content key.
inline constexpr std::string_view ENV_MAGIC = "LVDIAGv2 ";

// An RSA public key as unsigned big-endian bytes.
struct DiagPubkey {
    std::string n;
    std::string e;
};

// ~/.lumvale-app.json, where the application caches `diag_pubkey`.
std::filesystem::path default_app_conf_path();

// `diag_pubkey` of the configuration file: {"n": base64 of the modulus,
// "e": the exponent as an integer or decimal text}. Nothing when the file is
// missing or unreadable, the key absent or empty, or a field malformed. The
// file is read directly, so this works before the application's own
// configuration code is set up.
std::optional<DiagPubkey> _load_diag_pubkey(const std::filesystem::path& app_conf = default_app_conf_path());

// "LVDIAGv2 " and the base64 of the content key sealed with RSA-OAEP to the
// cached public key; nothing when no key is cached or sealing fails.
std::optional<std::string> _diag_header(std::string_view content_key,
                                        const std::filesystem::path& app_conf = default_app_conf_path());

}  // namespace lumvale
