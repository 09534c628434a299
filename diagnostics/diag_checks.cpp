/*
 * Collects the inputs of the operator's checks and passes them to the text functions, which do the
 * formatting. A check loads the configuration afresh on every call, takes the sync root from it
 * where it needs one, and then scans the folder or reads its store. Callers go from a name to a
 * function through the table at the end, which also supplies the list of allowed names. Failures
 * mostly leave as exceptions, but a file that can't be hashed and a disk query that fails become
 * part of the text.
 */
#include "diagnostics/diag_checks.h"

#include <stdexcept>
#include <system_error>

#include "app/conf/app_conf.h"
#include "app/conf/home_paths.h"
#include "engine/journal.h"
#include "engine/operator_slots.h"
#include "engine/paths.h"
#include "engine/scan.h"
#include "engine/store.h"

namespace lumvale {

namespace fs = std::filesystem;

namespace {

const Clock& clock_of(const DiagCheckEnv& env) { return env.clock ? *env.clock : system_clock(); }

// The digest's first 12 digits of one listed file. A link is not followed:
// whatever it points at lies outside what the operator may read.
std::string sample_digest(const fs::path& root, const ScanEntry& entry) {
    // The name on disk wins when the scan recorded one; the other path is what the operator sees.
    const fs::path p = root / (entry.disk_relpath.empty() ? entry.relpath : entry.disk_relpath);
    std::error_code ec;
    // symlink_status looks at the link itself. If it fails, the path is not taken for a link and
    // the hashing below reports the error.
    if (fs::is_symlink(fs::symlink_status(p, ec))) return "ERR:a link, not read";
    try {
        return sha256_file(p).substr(0, 12);
    } catch (const std::exception& e) {
        return std::string("ERR:") + e.what();
    }
}

// The table holds functions of one argument. Default arguments are not part of a function's type,
// so these wrappers apply the default limits.
std::string run_scan(const DiagCheckEnv& env) { return _diag_check_scan(env); }
std::string run_errors(const DiagCheckEnv& env) { return _diag_check_errors(env); }
std::string run_largest(const DiagCheckEnv& env) { return _diag_check_largest(env); }
std::string run_pending(const DiagCheckEnv& env) { return _diag_check_pending(env); }

}  // namespace

DiagCheckEnv process_diag_check_env() { return DiagCheckEnv{.app_conf = home_paths().app_conf}; }

std::string diag_check_root(const DiagCheckEnv& env) {
    const std::string root = conf_root(load_app_conf(env.app_conf));
    if (root.empty()) throw std::runtime_error("no sync folder is set up");
    return root;
}

std::string _diag_check_selfcheck(const DiagCheckEnv& env) {
    return selfcheck_text(env.selfcheck ? env.selfcheck() : LAST_SELFCHECK.get());
}

std::string _diag_check_scan(const DiagCheckEnv& env, int limit) {
    const fs::path root = diag_check_root(env);
    const std::vector<ScanEntry> files = scan_tree(root);
    // A negative limit is raised to 0 before the cast; as an unsigned number, -1 would be huge and
    // list everything. With 26 files and a limit of 25, 25 are shown and the text is marked as
    // truncated.
    const std::size_t shown = std::min<std::size_t>(files.size(), static_cast<std::size_t>(std::max(limit, 0)));
    std::vector<ScanSampleLine> lines;
    lines.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        // Only the files shown are hashed, so the cost of reading is bounded by the limit and not
        // by the folder.
        lines.push_back({files[i].relpath, sample_digest(root, files[i]), files[i].size, files[i].mtime});
    }
    return scan_sample_text(lines, files.size() > shown, limit);
}

std::string _diag_check_state(const DiagCheckEnv& env) {
    // The stored state as last written; the pass's lock is not taken.
    return state_text(Store(diag_check_root(env)).load_state());
}

std::string _diag_check_config(const DiagCheckEnv& env) { return config_text(load_app_conf(env.app_conf)); }

std::string _diag_check_disk(const DiagCheckEnv& env) {
    // An unset root is not refused here: the query on an empty path fails and its message becomes
    // the result.
    const std::string root = conf_root(load_app_conf(env.app_conf));
    std::error_code ec;
    const fs::space_info space = fs::space(root, ec);
    if (ec) return "disk check error: " + ec.message();
    return disk_text(root, static_cast<double>(space.available), static_cast<double>(space.capacity));
}

std::string _diag_check_errors(const DiagCheckEnv& env, int limit) {
    return errors_text(load_events(Store(diag_check_root(env)), clock_of(env)), limit);
}

std::string _diag_check_largest(const DiagCheckEnv& env, int limit) {
    return largest_text(scan_tree(diag_check_root(env)), limit);
}

std::string _diag_check_pending(const DiagCheckEnv& env, int limit) {
    // Read once, so the record and the scan concern the same folder even if the configuration
    // changes in between.
    const std::string root = diag_check_root(env);
    const SyncState state = Store(root).load_state();
    return pending_text(scan_tree(root), state.files, limit);
}

const std::array<DiagCheck, 8> DIAG_CHECKS = {{
    {"selfcheck", _diag_check_selfcheck},
    {"scan", run_scan},
    {"state", _diag_check_state},
    {"config", _diag_check_config},
    {"disk", _diag_check_disk},
    {"errors", run_errors},
    {"largest", run_largest},
    {"pending", run_pending},
}};

const DiagCheck* find_diag_check(std::string_view name) {
    for (const auto& c : DIAG_CHECKS) {
        // Compares whole strings, length included, so "dis" and "diskx" both miss. The pointer
        // returned is into the table and stays valid.
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::string allowed_checks_text() {
    std::string out;
    for (const auto& c : DIAG_CHECKS) {
        if (!out.empty()) out += ",";
        out += c.name;
    }
    return out;
}

}  // namespace lumvale
