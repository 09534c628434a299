/*
 * Builds the table of per-user file locations from one home folder, so that code and tests derive
 * them by the same rule. One function is a pure calculation; the other keeps its result for the
 * real home folder.
 */
#include "app/conf/home_paths.h"

#include "app/conf/build_settings.h"
#include "diag/log_paths.h"

namespace fs = std::filesystem;

namespace lumvale {

HomePaths home_paths_in(const fs::path& home) {
    // Paths are only joined here and nothing is created on disk. The initialisers must follow the
    // field order of HomePaths.
    return HomePaths{
        .home = home,
        .app_conf = home / ".lumvale-app.json",
        .app_pidfile = home / ".lumvale-app.pid",
        .machine_id_path = home / ".lumvale-machine-id",
        .screencap_req = home / ".lumvale-screencap.req",
        .update_req = home / ".lumvale-update.req",
        .update_stage = home / ".lumvale-update-stage",
        .update_staged = home / ".lumvale-update-staged.json",
        .update_lock = home / ".lumvale-update.lock",
        .tray_lock = home / ".lumvale-tray.lock",
        .launch_agent = home / "Library" / "LaunchAgents" / (std::string(APP_ID) + ".sync.plist"),
        .mac_log_dir = home / "Library" / "Logs" / "Lumenvale",
        .default_root = home / "Lumenvale",
    };
}

const HomePaths& home_paths() {
    // Initialised once even if several threads arrive together, so the returned reference can be
    // kept.
    static const HomePaths paths = home_paths_in(user_home_dir());
    return paths;
}

}  // namespace lumvale
