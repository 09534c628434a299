/*
 * Decides whether the computer is set up by looking for the linked root's file on disk; errors of
 * any kind count as not set up.
 */
#include "app/configured.h"

#include "app/conf/app_conf.h"
#include "engine/store.h"

namespace lumvale {

bool is_configured(const nlohmann::json& conf) {
    try {
        std::string root = conf_root(conf);
        if (root.empty()) return false;
        std::error_code ec;
        return std::filesystem::is_regular_file(Store(root).conf_path(), ec);
    } catch (...) {
        return false;
    }
}

}  // namespace lumvale
