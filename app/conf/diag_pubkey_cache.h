// Keeps the server's diagnostic public key in the application
// configuration, where the encrypted log picks it up for its next file.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace lumvale {

// Given a ping answer: stores its `diag_pubkey` object when that has a
// non-empty `n` and differs from the stored one; otherwise does nothing.
// Never fails (a key that cannot be stored is simply asked for again at the
// next ping).
void _cache_diag_pubkey(const nlohmann::json& info, const std::filesystem::path& conf_path);
void _cache_diag_pubkey(const nlohmann::json& info);

}  // namespace lumvale
