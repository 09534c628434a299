#include "app/roles.h"

#include <algorithm>

#include "app/conf/app_conf.h"

namespace lumvale {

namespace {

bool has_switch(const std::vector<std::string>& args, const char* flag) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

}  // namespace

ProcessRole choose_role(const std::vector<std::string>& args) {
    if (has_switch(args, BACKGROUND_SYNC_SWITCH)) return ProcessRole::BackgroundSync;
    if (has_switch(args, TRAY_SWITCH)) return ProcessRole::Tray;
    return ProcessRole::Window;
}

std::string background_sync_root(const std::vector<std::string>& args, const nlohmann::json& conf) {
    auto it = args.size() > 1 ? std::find(args.begin() + 1, args.end(), BACKGROUND_SYNC_SWITCH) : args.end();
    if (it != args.end() && it + 1 != args.end()) {
        const std::string& next = *(it + 1);
        // "--background-sync --tray" names no folder: a switch is never a root.
        if (!next.empty() && next.rfind("--", 0) != 0) return next;
    }
    return conf_root(conf);
}

}  // namespace lumvale
