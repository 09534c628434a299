/*
 * Allows self-update on any platform but Linux, where the marker must be a regular file beside the
 * executable.
 */
#include "update/install_owner.h"

#include <atomic>
#include <system_error>

#include "diag/log.h"

namespace lumvale {

bool self_update_allowed(const std::filesystem::path& executable, const std::string& platform) {
    if (platform != "linux") return true;
    std::error_code ec;
    // With `ec` a failing look at the disk counts as no marker instead of throwing.
    if (!executable.empty() && std::filesystem::is_regular_file(executable.parent_path() / INSTALL_MARKER, ec)) {
        return true;
    }
    static std::atomic<bool> said{false};
    // exchange lets one caller log, even when several threads are refused together.
    if (!said.exchange(true)) {
        log.warning("update: this build is managed by the system's package manager; self-update is off");
    }
    return false;
}

}  // namespace lumvale
