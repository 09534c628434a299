/*
 * Reports an update status through a client built for each call from the connection settings
 * stored in the configured sync root.
 */
#include "update/update_status.h"

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"
#include "diag/log.h"
#include "engine/store.h"

namespace lumvale {

std::optional<Api> api_of_configured_root(const std::filesystem::path& app_conf, const ApiTimeouts& timeouts) {
    const std::string root = conf_root(load_app_conf(app_conf));
    if (root.empty()) return std::nullopt;
    Store store(root);
    return Api(store.load_conf(), timeouts);
}

void _report_update_status(const std::string& status, const std::filesystem::path& app_conf,
                           const ApiTimeouts& timeouts) {
    // Building the client is inside the try as well, so a configuration that cannot be read ends
    // in the same warning as a failed request and does not disturb the caller.
    try {
        auto api = api_of_configured_root(app_conf, timeouts);
        if (!api) return;
        api->report_update_status(status);
    } catch (const std::exception& e) {
        log.warning("update: status report failed: %s", e.what());
    } catch (...) {
        log.warning("update: status report failed: %s", "an unknown failure");
    }
}

void _report_update_status(const std::string& status) { _report_update_status(status, home_paths().app_conf); }

}  // namespace lumvale
