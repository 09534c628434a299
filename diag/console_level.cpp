/*
 * Chooses the console log level from a text value and words the complaint when that value names no
 * level. The environment variant passes its variable through the same function and prints the
 * complaint itself.
 */
#include "diag/console_level.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/quote.h"

namespace lumvale {

ConsoleLevel console_level_of(const char* value, LogLevel fallback, const std::string& program) {
    if (!value || !*value) return {fallback, ""};
    // A marker in place of the caller's fallback tells an unknown name from a valid one equal to
    // that fallback. It needs zero to stay unused as a level.
    constexpr LogLevel NO_LEVEL = static_cast<LogLevel>(0);
    LogLevel level = parse_level(value, NO_LEVEL);
    if (level != NO_LEVEL) return {level, ""};
    std::string names;
    for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Critical}) {
        names += (names.empty() ? "" : ", ") + std::string(level_name(l));
    }
    return {fallback, program + ": " + LOG_LEVEL_ENV + " '" + escape_controls(value) + "' is not a level (" + names +
                          "); using " + level_name(fallback)};
}

LogLevel console_level_from_env(LogLevel fallback) {
    ConsoleLevel chosen = console_level_of(std::getenv(LOG_LEVEL_ENV), fallback, program_invocation_short_name);
    if (!chosen.complaint.empty()) {
        // The flag is shared by all calls, so later ones stay silent even with another fallback.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "%s\n", chosen.complaint.c_str());
            std::fflush(stderr);
        });
    }
    return chosen.level;
}

}  // namespace lumvale
