/*
 * Builds a diagnostic report as JSON and uploads it with the settings of the store under the
 * configured root. The context carries the paths, role and timeouts, so a caller can pass its own
 * or let the short overload take those of the process. The reason decides both how much log text
 * travels and whether the outcome is logged.
 */
#include "diagnostics/send_diagnostics.h"

#include "app/conf/app_conf.h"
#include "app/conf/build_settings.h"
#include "app/conf/home_paths.h"
#include "base/utf8.h"
#include "diag/log.h"
#include "diag/log_setup.h"
#include "diagnostics/log_tail.h"
#include "diagnostics/system_info.h"
#include "engine/store.h"

namespace lumvale {

DiagContext process_diag_context() {
    const HomePaths& paths = home_paths();
    return DiagContext{
        .app_conf = paths.app_conf,
        .home = paths.home,
        .diag_dir = DIAG_DIR,
        .role = DIAG_ROLE.empty() ? std::string("app") : DIAG_ROLE,
    };
}

std::string diag_check_reason(const std::string& check_name) {
    // Cut at a character boundary: 11 characters, not 11 bytes.
    std::size_t i = 0;
    // Each pass steps over one character, so "disk_space_check" becomes "req:disk_space_". An
    // invalid byte counts as one character, which keeps the loop moving forward.
    for (int chars = 0; chars < 11 && i < check_name.size(); ++chars) {
        unsigned int cp;
        std::size_t len = utf8_sequence_length(check_name, i, &cp);
        i += len == 0 ? 1 : len;
    }
    return "req:" + check_name.substr(0, i);
}

nlohmann::json diag_body(const std::string& reason, const std::string& screenshot, const std::string& root,
                         const DiagContext& ctx) {
    std::uint64_t limit = reason == "live" ? LIVE_LOG_TAIL_LIMIT : LOG_TAIL_LIMIT;
    nlohmann::json body = {
        {"system_info", _system_info_text(root, ctx.home)},
        {"logs", _collect_diag_logs(limit, ctx.diag_dir)},
        {"app_version", APP_VERSION},
        {"platform", platform_text()},
        {"role", ctx.role},
        {"reason", reason},
    };
    if (!screenshot.empty()) body["screenshot"] = screenshot;
    return body;
}

bool send_diagnostics(const std::string& reason, const std::string& screenshot, const DiagContext& ctx) {
    try {
        std::string root = conf_root(load_app_conf(ctx.app_conf));
        if (root.empty()) return false;
        // Failures from here on are logged unless the reason is "live". Earlier ones, and a
        // failure while logging, reach the outer catch and give false without an entry.
        try {
            Store store(root);
            Api api(store.load_conf(), ctx.timeouts);
            // The log tails are read before the success entry below is written, so a report does
            // not contain the entry about its own upload.
            api.upload_diag(diag_body(reason, screenshot, store.root().string(), ctx));
            if (reason != "live") log.info("diagnostics uploaded (reason=%s)", reason);
            return true;
        } catch (...) {
            if (reason != "live") log.exception("send_diagnostics failed");
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool send_diagnostics(const std::string& reason, const std::string& screenshot) {
    return send_diagnostics(reason, screenshot, process_diag_context());
}

}  // namespace lumvale
