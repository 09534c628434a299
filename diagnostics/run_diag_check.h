// Running one of the operator's named checks: refuse any name outside the
// allow-list (nothing runs, nothing is sent), run the check, write its
// result into the log just before the upload, and send the report with
// reason "req:<name>" (its first 11 characters).
//
// Safe on any thread; never throws.
#pragma once

#include <functional>
#include <string>

#include "diagnostics/diag_checks.h"

namespace lumvale {

struct DiagCheckRun {
    DiagCheckEnv env;
    // Sends a report with this reason; true when the server took it.
    // Default: send_diagnostics(reason).
    std::function<bool(const std::string& reason)> send;
};

// The name with blanks (spaces, tabs, line ends) cut from both ends.
std::string trimmed_check_name(const std::string& name);

// The result text of an allow-listed check: what it gives, or
// "check '<name>' raised: '<failure>'" when it fails.
std::string diag_check_result(const DiagCheck& check, const DiagCheckEnv& env);

// False for a refused name, after the ERROR line
// "remote diag: unknown/blocked check <name> (allowed: ...)".
bool run_diag_check(const std::string& name, const DiagCheckRun& run);
bool run_diag_check(const std::string& name);

}  // namespace lumvale
