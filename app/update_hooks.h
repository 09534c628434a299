// The update feature as the tray and the window use it: the tray's hooks
// filled in at its start, and the few calls the window makes. Everything
// here works on this user's home files and this process's settings, and
// never throws.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumvale {

// Fills tray_update_hooks() (app/tray_update.h): staged version, apply,
// unforced check, push status report, update loop. Call once, before the
// tray starts its background work.
void install_update_hooks();

// The version of a valid staged build newer than APP_VERSION, or nothing.
std::optional<std::string> staged_update_version();

// Epoch seconds when that build was staged (0 when the marker lacks it),
// or nothing when none is staged. For the age the forced install goes by.
std::optional<long long> staged_update_time();

// "Check for updates now": one forced check, blocking, to be run on a
// background thread. `on_phase` hears ("checking", ""), ("busy", v),
// ("downloading", v), ("verifying", v) from that thread. Gives the text of
// a failure that kept the check from running at all, else nothing (a
// refused build or an unreachable server is logged, not returned).
std::optional<std::string> check_for_update_now(
    const std::function<void(const std::string& phase, const std::string& version)>& on_phase);

// Installs the staged build: the process ends and the update script
// relaunches the window and the tray. False when nothing valid is staged or
// the script could not be started.
bool apply_staged_update_now();

// Start-up step of the window: applies a staged build before the window is
// built when this is the shipped executable and automatic updates are on.
void apply_staged_update_at_startup();

// Tells the server how an operator's push goes: "downloading",
// "installing", "done". Blocking; run it off the UI thread.
void report_update_status(const std::string& status);

// Starts the periodic check (25 s after start, then every 3 hours) on a
// thread of its own; false when no thread could be started.
bool start_update_loop();

}  // namespace lumvale
