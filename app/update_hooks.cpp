/*
 * Connects the tray and the window to the update code and fits each call to its caller. The tray
 * gets unforced checks through its hooks, while the window gets a forced one whose exceptions come
 * back as text. Version and time are read from the staged build anew on each call.
 */
#include "app/update_hooks.h"

#include "app/tray_update.h"
#include "diag/log.h"
#include "platform/detached_thread.h"
#include "update/apply_update.h"
#include "update/startup_apply.h"
#include "update/staged_marker.h"
#include "update/update_check.h"
#include "update/update_loop.h"
#include "update/update_status.h"

namespace lumvale {

void install_update_hooks() {
    // A reference to the shared hooks, so the assignments below fill the object the tray reads.
    TrayUpdateHooks& hooks = tray_update_hooks();
    hooks.staged_version = [] { return staged_update_version(); };
    hooks.apply_staged_update = [] { return apply_staged_update_now(); };
    hooks.check_for_update = [] { check_for_update(false); };
    hooks.report_status = [](const std::string& status) { _report_update_status(status); };
    hooks.update_loop = [] { _update_loop(); };
}

std::optional<std::string> staged_update_version() {
    auto staged = _read_staged_update();
    if (!staged) return std::nullopt;
    return staged->version;
}

std::optional<long long> staged_update_time() {
    auto staged = _read_staged_update();
    if (!staged) return std::nullopt;
    return staged->staged_at;
}

std::optional<std::string> check_for_update_now(
    const std::function<void(const std::string& phase, const std::string& version)>& on_phase) {
    // An exception escaping a thread's function would end the process; the second handler takes
    // what does not derive from std::exception.
    try {
        check_for_update(true, on_phase);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("an unknown failure");
    }
}

bool apply_staged_update_now() { return apply_staged_update(); }

void apply_staged_update_at_startup() {
    try {
        // The argument selects the overload that does the work, so this is not recursion.
        apply_staged_update_at_startup(process_update_env());
    } catch (...) {
        // Start-up goes on whatever happened; the update logged it.
    }
}

void report_update_status(const std::string& status) { _report_update_status(status); }

bool start_update_loop() { return platform::start_detached_thread([] { _update_loop(); }); }

}  // namespace lumvale
