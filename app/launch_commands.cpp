/*
 * Builds each command as separate arguments, so a root path with spaces stays one element without
 * any quoting.
 */
#include "app/launch_commands.h"

#include "app/roles.h"
#include "platform/process.h"

namespace lumvale {

std::vector<std::string> background_sync_cmd(const std::string& root_path) {
    return {platform::current_executable().string(), BACKGROUND_SYNC_SWITCH, root_path};
}

std::vector<std::string> tray_cmd() { return {platform::current_executable().string(), TRAY_SWITCH}; }

}  // namespace lumvale
