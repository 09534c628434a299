// The level of the log lines a process writes on standard error, as the
// environment variable LUMVALE_LOG_LEVEL names it.
#pragma once

#include <string>

#include "diag/log.h"

namespace lumvale {

inline constexpr const char* LOG_LEVEL_ENV = "LUMVALE_LOG_LEVEL";

struct ConsoleLevel {
    LogLevel level;
    std::string complaint;  // one line for the user when the value is no level, else ""
};

// The level `value` names (any case), `fallback` when it is null or empty.
// A value that is not a level gives the fallback and a complaint:
//   "lumvale_client: LUMVALE_LOG_LEVEL 'verbose' is not a level (DEBUG, INFO,
//    WARNING, ERROR, CRITICAL); using WARNING"
ConsoleLevel console_level_of(const char* value, LogLevel fallback, const std::string& program);

// The same for this process's environment; the complaint goes to standard
// error once per process, however often the level is asked for.
LogLevel console_level_from_env(LogLevel fallback);

}  // namespace lumvale
