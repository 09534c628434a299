// The tray's side of self-update: what it asks the update feature, filled
// in by that feature at start-up. Until then nothing is ever staged and
// nothing is installed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumvale {

struct TrayUpdateHooks {
    // `_staged_ver`: the version of a valid staged build, or nothing.
    std::function<std::optional<std::string>()> staged_version;
    // Applies the staged build; false when nothing was staged. On success
    // the process ends and the update script relaunches the window and agent.
    std::function<bool()> apply_staged_update;
    // One update check (not forced): downloads and stages a newer build.
    std::function<void()> check_for_update;
    // Tells the server how a push update goes: "downloading", "installing", "done".
    std::function<void(const std::string& status)> report_status;
    // `_update_loop`: the periodic check, run on its own thread from start-up.
    std::function<void()> update_loop;
};

// The process-wide hooks (empty functions do nothing / say "none").
TrayUpdateHooks& tray_update_hooks();

// `_tray_apply_update`: the direct install of an operator's push when no
// window runs. `send_report` sends the "update" diagnostics report. Never throws.
void _tray_apply_update(const TrayUpdateHooks& hooks, const std::function<bool(const std::string&)>& send_report);

// `act_install_update` without its thread. Never throws.
void install_staged_update(const TrayUpdateHooks& hooks);

}  // namespace lumvale
