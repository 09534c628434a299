/*
 * Carries out an update from the tray through the hooks it is given, treating an empty hook as
 * nothing staged or nothing to do. A push goes from the diagnostics report to a check, if no build
 * is staged yet, and then to the install; exceptions end in the log or are dropped.
 */
#include "app/tray_update.h"

#include <exception>

#include "diag/log.h"

namespace lumvale {

namespace {

std::optional<std::string> staged(const TrayUpdateHooks& hooks) {
    return hooks.staged_version ? hooks.staged_version() : std::nullopt;
}

void report(const TrayUpdateHooks& hooks, const char* status) {
    if (hooks.report_status) hooks.report_status(status);
}

}  // namespace

// Returned by reference, so functions filled in later are seen by everyone who holds it. There is
// no lock around it.
TrayUpdateHooks& tray_update_hooks() {
    static TrayUpdateHooks hooks;
    return hooks;
}

void _tray_apply_update(const TrayUpdateHooks& hooks, const std::function<bool(const std::string&)>& send_report) {
    // Has its own try block, so a failed report does not stop the update.
    try {
        if (send_report) send_report("update");
    } catch (...) {
    }
    try {
        if (!staged(hooks)) {
            report(hooks, "downloading");
            if (hooks.check_for_update) hooks.check_for_update();
        }
        // Asked again because the check above may just have staged a build.
        if (staged(hooks)) {
            report(hooks, "installing");
            if (hooks.apply_staged_update) hooks.apply_staged_update();
            return;
        }
        report(hooks, "done");
        log.info("update: tray push had nothing to install (up to date)");
    } catch (const std::exception& e) {
        log.warning("update: tray direct apply failed: %s", e.what());
    } catch (...) {
        log.warning("update: tray direct apply failed: %s", "unknown error");
    }
}

void install_staged_update(const TrayUpdateHooks& hooks) {
    try {
        const bool applied = hooks.apply_staged_update && hooks.apply_staged_update();
        // Also reached when the apply hook is empty.
        if (!applied) log.info("tray: install-update clicked but nothing staged");
    } catch (const std::exception& e) {
        log.warning("tray: install update failed: %s", e.what());
    } catch (...) {
        log.warning("tray: install update failed: %s", "unknown error");
    }
}

}  // namespace lumvale
