// The application configuration ~/.lumvale-app.json: one JSON object shared
// by the window, the tray agent and the engine of whichever process syncs.
//
// Keys (type; value when absent; who writes):
//   root                string: the sync root, "~" expanded; absent = not set up (wizard; sign-out removes)
//   interval            seconds between automatic syncs: 0, 60, 300 or 900; 300 (wizard, Settings)
//   auto_update         bool; true (Settings)
//   bw_up_limit_kbps    KiB/s, 0 = unlimited; falls back to bw_limit_kbps (Settings, tray)
//   bw_down_limit_kbps  as above
//   bw_limit_kbps       both directions, from earlier versions; 0 (never written now)
//   sync_workers        files at once, 0 = automatic; 0 (Settings)
//   backup_folders      list of "Desktop", "Documents", "Pictures", "Downloads"; empty (Settings)
//   diag_pubkey         {"n": base64 modulus, "e": exponent}; absent = fallback log key
//                       (wizard, _cache_diag_pubkey)
//   sidebar_tip_shown   bool; false (Finder tip; sign-out removes)
//   machine_name        name of this computer's folder under "Backups"; host name (never written here)
//
// Several processes rewrite the file. Every write replaces it atomically
// (temporary file, then rename), so a reader sees the old object or the new
// one, never half a file. Writers that change keys should use
// update_app_conf: it reloads, changes and writes under an advisory lock on
// a side file, so two writers never drop each other's keys. The engine and
// the encrypted log read the file directly; they never write it.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace lumvale {

// The object in the file; an empty object when the file is missing,
// unreadable, not JSON, or JSON that is not an object. Never fails.
nlohmann::json load_app_conf(const std::filesystem::path& path);
nlohmann::json load_app_conf();

// Writes the whole object, indented by two spaces, atomically, holding the
// side lock. IoError when it cannot be written (the previous file stays).
void save_app_conf(const nlohmann::json& conf, const std::filesystem::path& path);
void save_app_conf(const nlohmann::json& conf);

// Under the side lock: reloads the file, lets `change` edit the object, and
// writes it back when `change` returns true. Gives the object as it now is
// on disk. IoError when it cannot be written; what `change` throws
// propagates and nothing is written.
nlohmann::json update_app_conf(const std::function<bool(nlohmann::json&)>& change,
                               const std::filesystem::path& path);
nlohmann::json update_app_conf(const std::function<bool(nlohmann::json&)>& change);

// The side lock file of a configuration file: "<name>.lock" beside it.
std::filesystem::path app_conf_lock_path(const std::filesystem::path& path);

// The configured sync root: `root` when it is a non-empty string, else "".
std::string conf_root(const nlohmann::json& conf);

}  // namespace lumvale
