#include "app/background_sync.h"

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"
#include "app/roles.h"
#include "diag/log.h"
#include "engine/store.h"
#include "engine/sync_pass.h"

namespace lumvale {

int run_background_sync(const std::vector<std::string>& args, const std::filesystem::path& app_conf) {
    std::string root = background_sync_root(args, load_app_conf(app_conf));
    if (root.empty()) {
        diag("background-sync: no root configured");
        return 1;
    }
    Store store(root);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(store.conf_path(), ec)) {
        // Nothing is created in a folder that was never linked (a typo, a
        // removed drive): not even the state folder.
        log.error("background-sync: %s is not a linked folder (no .lumvale/config.json)", store.root().string());
        return 1;
    }
    try {
        // The folder's sync lock and sync-active mark keep this pass from
        // colliding with the window's and the tray's.
        do_sync(store, SyncOptions{.quiet = true});
        return 0;
    } catch (...) {
        log.exception("background-sync failed");
        return 1;
    }
}

int run_background_sync(const std::vector<std::string>& args) {
    return run_background_sync(args, home_paths().app_conf);
}

}  // namespace lumvale
