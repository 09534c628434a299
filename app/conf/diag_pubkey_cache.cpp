/*
 * Copies the server's key from a ping answer into the application configuration, but only when it
 * differs from the stored one. Early returns drop unusable answers, then the key is compared
 * twice: once on a plain read and once inside the update.
 */
#include "app/conf/diag_pubkey_cache.h"

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"

namespace lumvale {

void _cache_diag_pubkey(const nlohmann::json& info, const std::filesystem::path& conf_path) {
    try {
        if (!info.is_object()) return;
        auto key = info.find("diag_pubkey");
        if (key == info.end() || !key->is_object()) return;
        auto n = key->find("n");
        // The type is tested first because get<std::string>() throws on a non-string such as 5.
        if (n == key->end() || !n->is_string() || n->get<std::string>().empty()) return;
        // Compared before taking the lock: every ping brings the same key.
        nlohmann::json stored = load_app_conf(conf_path);
        if (stored.contains("diag_pubkey") && stored["diag_pubkey"] == *key) return;
        update_app_conf(
            [&key](nlohmann::json& conf) {
                // Another writer may have stored this key since the read above, so the comparison
                // is repeated on the configuration being updated.
                if (conf.contains("diag_pubkey") && conf["diag_pubkey"] == *key) return false;
                conf["diag_pubkey"] = *key;
                return true;
            },
            conf_path);
    } catch (...) {
    }
}

void _cache_diag_pubkey(const nlohmann::json& info) { _cache_diag_pubkey(info, home_paths().app_conf); }

}  // namespace lumvale
