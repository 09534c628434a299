#include "app/tray_start.h"

#include "app/conf/app_conf.h"
#include "app/tray_lock.h"
#include "app/tray_texts.h"
#include "diag/log.h"
#include "platform/detached_thread.h"

namespace lumvale {

std::optional<int> tray_preflight(const HomePaths& paths, nlohmann::json& conf, std::FILE* out) {
    conf = load_app_conf(paths.app_conf);
    if (conf_root(conf).empty()) {
        std::fprintf(out, "%s\n", TRAY_NOT_SET_UP_LINE);
        std::fflush(out);
        return 1;
    }
    if (!acquire_single_instance_lock(paths.tray_lock)) {
        std::fprintf(out, "%s\n", TRAY_ALREADY_RUNNING_LINE);
        std::fflush(out);
        return 0;
    }
    diag("tray: single-instance lock held (%s)", paths.tray_lock.string());
    return std::nullopt;
}

void start_tray_background(const std::function<bool(const std::string& reason)>& send_report,
                           const std::function<void()>& update_loop) {
    try {
        if (send_report) {
            platform::start_detached_thread([send_report] {
                try {
                    send_report("startup");
                } catch (...) {
                }
            });
        }
    } catch (...) {
    }
    try {
        if (update_loop) {
            platform::start_detached_thread([update_loop] {
                try {
                    update_loop();
                } catch (...) {
                }
            });
        }
    } catch (...) {
    }
}

}  // namespace lumvale
