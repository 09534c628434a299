// Sending a diagnostics report to the sync server (POST /api/v1/diag).
//
//   send_diagnostics("startup");            // from a background thread
//
// Body: system_info (text), logs ([{role, cipher}] for app, tray, sync),
// app_version, platform, role (of this process), reason, and screenshot
// (base64 PNG) only when one is given. Reasons: "startup", "crash",
// "manual", "live" (heartbeat: smaller tails, failures stay silent),
// "screen", "synccheck", "update", and "req:<check>" (diag_check_reason).
//
// Safe on any thread; reports may overlap, each with its own server client.
// Never throws.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/api.h"

namespace lumvale {

// Where a report's pieces come from.
struct DiagContext {
    std::filesystem::path app_conf;  // the sync root is read from it
    std::filesystem::path home;      // for the home folder's disk figures
    std::filesystem::path diag_dir;  // the three roles' logs
    std::string role;                // of the sending process
    ApiTimeouts timeouts = {};       // upload_diag: 30 s
};

// This process's: the user's configuration, DIAG_DIR and DIAG_ROLE of the
// started log ("app" before the log is started).
DiagContext process_diag_context();

// The reason of a report after the operator's named check ran: "req:" and
// the name cut to 11 characters.
std::string diag_check_reason(const std::string& check_name);

// The report body for `root` (system information of that folder).
nlohmann::json diag_body(const std::string& reason, const std::string& screenshot, const std::string& root,
                         const DiagContext& ctx);

// Reads the sync root from the configuration (none: false, nothing sent or
// logged), builds the server client from the folder's config.json, and
// posts the body. True when the server accepted it. Every reason but "live"
// logs "diagnostics uploaded (reason=...)" on success and
// "send_diagnostics failed" with the failure otherwise.
bool send_diagnostics(const std::string& reason, const std::string& screenshot, const DiagContext& ctx);
bool send_diagnostics(const std::string& reason = "manual", const std::string& screenshot = "");

}  // namespace lumvale
