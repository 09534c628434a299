/*
 * Runs the start-up conditions in order, each a quiet return, before handing over to
 * apply_staged_update; whatever is thrown on the way becomes a log line.
 */
#include "update/startup_apply.h"

#include "app/conf/app_conf.h"
#include "diag/log.h"
#include "update/apply_update.h"
#include "update/staged_marker.h"

namespace lumvale {

void apply_staged_update_at_startup(const UpdateEnv& env) {
    try {
        if (!env.frozen) return;
        if (!_autoupdate_enabled(env.settings, load_app_conf(env.app_conf))) return;
        // Read here just to decide; the marker's contents are dropped.
        if (!_read_staged_update(env.paths, env.app_version)) return;
        log.warning("update: applying staged build at startup");
        apply_staged_update(env);
    } catch (const std::exception& e) {
        log.warning("startup update apply failed: %s", e.what());
    } catch (...) {
        log.warning("startup update apply failed: %s", "an unknown failure");
    }
}

}  // namespace lumvale
