// `_report_update_status`: tells the server how an operator's push update
// goes ("downloading", "installing", "done"). Best effort: without a sync
// root nothing is sent; a failure is logged as a warning. Never throws.
#pragma once

#include <filesystem>
#include <string>

#include "engine/api.h"

namespace lumvale {

// The server client of the sync root named in the configuration at
// `app_conf`, from the folder's stored connection settings; nothing when no
// root is configured. Throws what reading config.json or building the
// client throws.
std::optional<Api> api_of_configured_root(const std::filesystem::path& app_conf, const ApiTimeouts& timeouts = {});

void _report_update_status(const std::string& status, const std::filesystem::path& app_conf,
                           const ApiTimeouts& timeouts = {});
void _report_update_status(const std::string& status);

}  // namespace lumvale
