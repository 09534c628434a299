#include "app/gui/login_env.h"

#include <QSystemTrayIcon>

#include "app/conf/build_settings.h"

namespace lumvale {

login_item::LoginItemEnv desktop_login_env(const std::filesystem::path& root) {
    login_item::LoginItemEnv env = login_item::current_env(root);
    env.tray_available = FROZEN || QSystemTrayIcon::isSystemTrayAvailable();
    return env;
}

}  // namespace lumvale
