// The operator's named checks: the fixed allow-list DIAG_CHECKS and the
// eight checks behind it. Each reads the sync root from the application
// configuration's `root` and looks only there and at the application's own
// files; the name the server sends is only ever compared with the list,
// never turned into a path or a command.
//
// The checks read the folder's state without the sync lock (state.json is
// replaced atomically, so a reader sees a whole file) and never take it: a
// check must never hold up a pass. They throw when they cannot work (no
// sync root configured, a root that cannot be listed); run_diag_check turns
// that into the result text.
//
// Safe on any thread; several checks may run at once.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "diagnostics/diag_check_texts.h"

namespace lumvale {

// Where a check's inputs come from.
struct DiagCheckEnv {
    std::filesystem::path app_conf;  // the sync root and the settings shown by "config"
    const Clock* clock = nullptr;    // "errors": the 24-hour window; the system clock when null
    // The self-check report of this process's last pass; LAST_SELFCHECK when empty.
    std::function<std::optional<std::string>()> selfcheck;
};

// This process's: the user's configuration, the system clock, LAST_SELFCHECK.
DiagCheckEnv process_diag_check_env();

// The sync root of the configuration; std::runtime_error when none is set.
std::string diag_check_root(const DiagCheckEnv& env);

std::string _diag_check_selfcheck(const DiagCheckEnv& env);
std::string _diag_check_scan(const DiagCheckEnv& env, int limit = SCAN_SAMPLE_FILES);
std::string _diag_check_state(const DiagCheckEnv& env);
std::string _diag_check_config(const DiagCheckEnv& env);
std::string _diag_check_disk(const DiagCheckEnv& env);
std::string _diag_check_errors(const DiagCheckEnv& env, int limit = RECENT_EVENTS);
std::string _diag_check_largest(const DiagCheckEnv& env, int limit = LARGEST_FILES);
std::string _diag_check_pending(const DiagCheckEnv& env, int limit = PENDING_FILES);

struct DiagCheck {
    const char* name;
    std::string (*run)(const DiagCheckEnv& env);
};

// The allow-list, in its order.
extern const std::array<DiagCheck, 8> DIAG_CHECKS;

// The check of exactly this name, or null.
const DiagCheck* find_diag_check(std::string_view name);

// "selfcheck,scan,state,config,disk,errors,largest,pending".
std::string allowed_checks_text();

}  // namespace lumvale
