/*
 * Hands a staged update over to a script that outlives this process. apply_staged_update reads the
 * staged marker, claims the process-wide applying state and picks the platform's launcher. The
 * launcher checks the payload, writes the script into a new temporary folder, removes the marker,
 * starts the script and ends this process. Each way out that does not start the script gives the
 * applying state back, either in the launcher or, after an exception, in apply_staged_update;
 * after a successful start it stays claimed.
 */
#include "update/apply_update.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "diag/log.h"
#include "update/applying_flag.h"
#include "update/apply_scripts.h"
#include "update/install_owner.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// A new "lv-apply-XXXXXX" folder in the temporary folder.
fs::path make_script_dir(const fs::path& temp_dir) {
    // mkdtemp overwrites the six X's in this buffer, so it must be a writable string, and name
    // holds the real path afterwards. A new folder for each attempt lets the script keep a fixed
    // file name.
    std::string name = (temp_dir / "lv-apply-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw_io_error("create script folder", name, errno);
    return name;
}

fs::path write_script(const fs::path& dir, const char* name, const std::string& text, bool executable) {
    const fs::path script = dir / name;
    atomic_write(script, text);
    if (executable) fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
    return script;
}

// The script's log, its folder made when missing (errors ignored).
fs::path updater_log(const UpdateEnv& env, const std::string& platform) {
    // The bash scripts send their output here with ">>", which creates the file but not its
    // folder.
    const fs::path log_path = updater_log_path(env.paths.home, platform);
    std::error_code ec;
    fs::create_directories(log_path.parent_path(), ec);
    return log_path;
}

// A marker that is already gone, or cannot be removed, does not stop the update.
void remove_marker(const UpdateEnv& env) {
    std::error_code ec;
    fs::remove(env.paths.update_staged, ec);
}

void launch(const UpdateEnv& env, const std::vector<std::string>& argv, unsigned flags) {
    // A missing launcher and one that reports failure are treated alike. The exception reaches
    // apply_staged_update, which releases the applying state.
    if (!env.runner.launch || !env.runner.launch(argv, flags)) {
        throw IoError("could not start " + argv.front());
    }
    // Comes after the start has succeeded, so a failed start leaves the application running.
    // Without an end_process, control simply returns to the caller.
    if (env.end_process) env.end_process();
}

bool is_plain_file(const fs::path& p) {
    // The error_code form answers false for a missing path instead of throwing. It follows links,
    // so a link to a regular file counts as one.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Walks up from the executable to the nearest folder ending in ".app":
// /Applications/Lumenvale.app/Contents/MacOS/Lumenvale gives /Applications/Lumenvale.app. Without
// one the result is empty, which the caller takes as not installed as a bundle.
fs::path installed_app_bundle(const fs::path& executable) {
    for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
        if (p.filename().string().ends_with(".app")) return p;
        // The root is its own parent, so the loop would not end there by itself.
        if (p == p.parent_path()) break;
    }
    return {};
}

void _launch_apply_mac(const StagedUpdate& staged, const UpdateEnv& env) {
    const fs::path app = installed_app_bundle(env.executable);
    std::error_code ec;
    // Here the installed side is at fault, so the staged update is kept; a bad payload below is
    // cleared instead.
    if (app.empty() || !fs::is_directory(app, ec)) {
        log.error("update: could not locate installed .app from %s", env.executable.string());
        end_applying();
        return;
    }
    // On macOS the payload is the bundle folder, so the executable inside it is what gets checked.
    if (staged.payload.empty() || !is_plain_file(fs::path(staged.payload) / "Contents" / "MacOS" / "Lumenvale")) {
        log.error("update: staged app missing/invalid; clearing");
        _clear_staged_update(env.paths);
        end_applying();
        return;
    }
    const fs::path log_path = updater_log(env, "mac");
    const fs::path dir = make_script_dir(env.temp_dir);
    const fs::path script = write_script(dir, "_apply.sh",
                                         mac_apply_script({.app = app.string(),
                                                           .new_app = staged.payload,
                                                           .stage = env.paths.update_stage.string(),
                                                           .log = log_path.string(),
                                                           .launch_agent = env.paths.launch_agent.string()}),
                                         true);
    // Removed once the script is written but before it starts. If writing fails, the marker
    // survives; if the start fails, or the script later rolls back, the marker is already gone.
    remove_marker(env);
    log.warning("update: installing v%s \u2014 relaunching", staged.version);
    launch(env, {"/bin/bash", script.string()}, 0);
}

void _launch_apply_windows(const StagedUpdate& staged, const UpdateEnv& env) {
    if (staged.payload.empty() || !is_plain_file(staged.payload)) {
        log.error("update(win): staged payload missing; clearing");
        _clear_staged_update(env.paths);
        end_applying();
        return;
    }
    std::string name = fs::path(staged.payload).filename().string();
    // File names on Windows ignore case, so "LumenvaleSetup.EXE" must also count as the installer.
    // The unsigned char parameter matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool installer = name == "lumenvalesetup.exe";
    const fs::path dir = make_script_dir(env.temp_dir);
    // The quoting of these paths may throw. That happens before the marker is removed, and
    // apply_staged_update then returns false.
    const fs::path script =
        write_script(dir, "_apply.bat",
                     installer ? windows_installer_script(staged.payload, env.executable.string())
                               : windows_swap_script(env.executable.string(), staged.payload),
                     false);
    remove_marker(env);
    log.warning("update(win): installing v%s via %s \u2014 relaunching", staged.version,
                installer ? "installer" : "in-place swap");
    launch(env, {"cmd", "/c", script.string()}, DETACHED_PROCESS_FLAG);
}

void _launch_apply_linux(const StagedUpdate& staged, const UpdateEnv& env) {
    if (staged.payload.empty() || !is_plain_file(staged.payload)) {
        log.error("update(linux): staged payload missing; clearing");
        _clear_staged_update(env.paths);
        end_applying();
        return;
    }
    // The whole folder is replaced, not just the executable: /opt/lv/Lumenvale gives /opt/lv. A
    // bare file name has no parent and is rejected below. In the same way the payload names the
    // staged executable, and its folder is what gets copied.
    const fs::path install = env.executable.parent_path();
    std::error_code ec;
    if (install.empty() || !fs::is_directory(install, ec)) {
        log.error("update(linux): could not locate install dir from %s", env.executable.string());
        end_applying();
        return;
    }
    // The script moves this folder aside: only one the application owns.
    if (!self_update_allowed(env.executable, "linux")) {
        end_applying();
        return;
    }
    const fs::path log_path = updater_log(env, "linux");
    const fs::path dir = make_script_dir(env.temp_dir);
    const fs::path script = write_script(dir, "_apply.sh",
                                         linux_apply_script({.install = install.string(),
                                                             .new_dir = fs::path(staged.payload).parent_path().string(),
                                                             .stage = env.paths.update_stage.string(),
                                                             .log = log_path.string()}),
                                         true);
    remove_marker(env);
    log.warning("update(linux): installing v%s \u2014 relaunching", staged.version);
    launch(env, {"/bin/bash", script.string()}, 0);
}

bool apply_staged_update(const UpdateEnv& env) {
    // A cheap early answer that saves reading the marker. Two threads can both get past it, so
    // begin_applying below is what decides.
    if (update_applying()) return true;
    const auto staged = _read_staged_update(env.paths, env.app_version);
    // Nothing has been claimed yet, so there is nothing to release.
    if (!staged) return false;
    if (!begin_applying()) return true;  // another thread got there first
    try {
        if (!env.platform) {
            end_applying();
            return false;
        }
        if (*env.platform == "mac") {
            _launch_apply_mac(*staged, env);
        } else if (*env.platform == "windows") {
            _launch_apply_windows(*staged, env);
        } else if (*env.platform == "linux") {
            _launch_apply_linux(*staged, env);
        } else {
            end_applying();
            return false;
        }
        // The launchers return nothing, so true also covers their early returns, which have logged
        // or declined and already released the applying state.
        return true;
    } catch (const std::exception& e) {
        log.warning("update apply failed: %s", e.what());
    } catch (...) {
        log.warning("update apply failed: %s", "an unknown failure");
    }
    // Both handlers end up here, so a failed attempt does not block a later one.
    end_applying();
    return false;
}

bool apply_staged_update() { return apply_staged_update(process_update_env()); }

}  // namespace lumvale
