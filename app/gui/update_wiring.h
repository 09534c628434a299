// Connects the window's update feature to a main view and its Settings
// dialog: the banner's refresh, the forced countdown, the operator's push
// (its queue message and the tray's request file), and "Check for updates
// now". One controller per view, built at the first hook the view calls.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/gui/main_view.h"
#include "app/gui/settings_dialog.h"
#include "app/update_actions.h"
#include "base/clock.h"

namespace lumvale {

struct UpdateWiring {
    UpdatePolicy settings;          // the core's settings, as numbers
    std::shared_ptr<Clock> clock;     // default: the system clock
    std::optional<bool> frozen;       // default: FROZEN (from source: no checks)
    std::string app_version;          // default: APP_VERSION
    std::filesystem::path update_req; // default: ~/.lumvale-update.req
    // Every delay (countdown ticks, the postponement, the watchdog, the
    // pause before applying) times this; tests shorten them.
    double timer_scale = 1.0;
};

// Sets the view's update hooks in `options` and the dialog's in `settings`.
// Without `actions` nothing is set.
void add_update_hooks(MainOptions& options, SettingsHooks& settings, std::shared_ptr<UpdateActions> actions,
                      UpdateWiring wiring = {});

// The same for a view whose Settings button is already wired (the window's
// views, with window_update_actions() and window_update_policy()): the
// update side of each newly opened dialog is attached through the dialog's
// own controls. Call it after options.on_settings is set.
void add_update_hooks(MainOptions& options, std::shared_ptr<UpdateActions> actions, UpdateWiring wiring = {});

}  // namespace lumvale
