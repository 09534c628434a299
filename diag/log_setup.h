// Start-up of the process's log: where the file goes, the encrypted file
// handler on `log`, and the hook that logs a failure nobody caught.
//
//   int main(int argc, char** argv) {
//       start_log(std::vector<std::string>(argv, argv + argc), FROZEN);
//       ...
//
// start_log runs first in every role, before any other thread exists, so the
// first entries of a run are already encrypted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "diag/envelope_handler.h"
#include "diag/log.h"
#include "diag/log_paths.h"

namespace lumvale {

// Fixed once by start_log, empty before: the log folder, this process's role
// ("app", "tray" or "sync") and its log file.
extern const std::filesystem::path& DIAG_DIR;
extern const std::string& DIAG_ROLE;
extern const std::filesystem::path& LOG_PATH;

// Adds the encrypted file handler on `options.path` to `logger`, letting every
// level through; a logger that already has one is returned unchanged, so a
// process never writes two files. A shipped build (`frozen`) logs to the file
// only; a development run also writes each entry in clear on standard error
// (at the level LUMVALE_LOG_LEVEL names, DEBUG by default). A handler that
// cannot be created leaves the process without a log file, silently.
Logger& _make_logger(const EnvelopeHandler::Options& options, bool frozen, Logger& logger = log);

// Terminate handler: an ERROR entry "UNCAUGHT EXCEPTION" with the failure and
// the stack where it was thrown, then the previous handler (the runtime's
// report on standard error and abort).
[[noreturn]] void _diag_excepthook() noexcept;
void install_diag_excepthook();

// Fixes DIAG_DIR, DIAG_ROLE and LOG_PATH from the command line, derives the
// fallback key, builds the logger and installs the hook. Only the first call
// in a process acts.
void start_log(const std::vector<std::string>& args, bool frozen,
               const std::filesystem::path& home = user_home_dir());

}  // namespace lumvale
