// What the window's update feature needs from the update core: the staged
// build, a manual check, applying, status reports to the server and whether
// a transfer runs. The banner, the forced install and the Settings check
// talk to the core only through this, so they are tested with fakes and the
// core can change behind it.
//
// Threads: `staged`, `apply` and `transfer_active` are called on the UI
// thread; `check_now` and `report_status` on background threads, so they
// must be safe there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumvale {

// The update core's settings as plain numbers (the core reads them from
// the LUMVALE_UPDATE_* variables); the defaults are the shipped ones.
struct UpdatePolicy {
    double force_after_secs = 86400;     // staged age from which forcing may start
    int window_start = 2;                // forced-install window, local hours [start, end)
    int window_end = 6;
    int countdown_secs = 600;            // forced countdown
    double defer_secs = 3600;            // what "Later" postpones
    double no_defer_after_secs = 86400;  // past force_after + this, "Later" is withdrawn
};

struct StagedInfo {
    std::string version;               // newer than the running build
    std::optional<double> staged_at;   // epoch seconds; none: age 0
};

struct UpdateActions {
    // The valid staged build newer than this one, if any.
    std::function<std::optional<StagedInfo>()> staged;
    // One forced check; calls `phase` with ("checking", ""), ("busy", v),
    // ("downloading", v), ("verifying", v). Throws when it cannot run.
    std::function<void(std::function<void(const std::string& phase, const std::string& version)> phase)> check_now;
    // The operator push's preparation: one ordinary check (it does nothing
    // while automatic updates are off). Throws on failure. Empty: check_now
    // without phases.
    std::function<void()> check_for_push;
    // Applies the staged build; on success the process ends. False: it did not.
    std::function<bool()> apply;
    // Tells the server how an operator's push goes: "downloading",
    // "installing", "done". Never throws.
    std::function<void(const std::string& status)> report_status;
    // A diagnostics report with this reason ("update"). Never throws.
    std::function<void(const std::string& reason)> send_report;
    // A sync transfer is running. Empty: the view's transfer card says.
    std::function<bool()> transfer_active;
};

// The actions and settings the window's main view gets (window_views.cpp);
// none until the window's start sets them, and without them the view has no
// update banner or Settings check. Set before the view is built.
void set_window_update_actions(std::shared_ptr<UpdateActions> actions, UpdatePolicy settings = {});
std::shared_ptr<UpdateActions> window_update_actions();
UpdatePolicy window_update_policy();

}  // namespace lumvale
