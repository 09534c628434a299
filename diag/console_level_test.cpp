/*
 * Runs a table of values through the level choice and compares both the level and the exact
 * complaint. The environment itself is never read, so the result does not depend on how the tests
 * are started.
 */
#include "diag/console_level.h"

#include <gtest/gtest.h>

using namespace lumvale;

TEST(ConsoleLevel, NamedLevelsUnsetValuesAndNonsense) {
    struct Case {
        const char* value;
        // Rows with a valid name use a fallback other than the expected level, so wrongly
        // returning the fallback would fail.
        LogLevel fallback;
        LogLevel level;
        std::string complaint;
    } cases[] = {
        {nullptr, LogLevel::Warning, LogLevel::Warning, ""},
        {"", LogLevel::Debug, LogLevel::Debug, ""},
        {"error", LogLevel::Warning, LogLevel::Error, ""},
        {"Info", LogLevel::Warning, LogLevel::Info, ""},
        {"DEBUG", LogLevel::Warning, LogLevel::Debug, ""},
        {"verbose", LogLevel::Warning, LogLevel::Warning,
         "lumvale_client: LUMVALE_LOG_LEVEL 'verbose' is not a level (DEBUG, INFO, WARNING, ERROR, CRITICAL); "
         "using WARNING"},
        {"10", LogLevel::Debug, LogLevel::Debug,
         "lumvale_client: LUMVALE_LOG_LEVEL '10' is not a level (DEBUG, INFO, WARNING, ERROR, CRITICAL); "
         "using DEBUG"},
        // What the user typed is shown, but never as a control sequence.
        {"\x1b[2J", LogLevel::Info, LogLevel::Info,
         "lumvale_client: LUMVALE_LOG_LEVEL '\\x1b[2J' is not a level (DEBUG, INFO, WARNING, ERROR, CRITICAL); "
         "using INFO"},
    };
    for (const auto& c : cases) {
        std::string label = c.value ? c.value : "(unset)";
        ConsoleLevel got = console_level_of(c.value, c.fallback, "lumvale_client");
        EXPECT_EQ(got.level, c.level) << label;
        EXPECT_EQ(got.complaint, c.complaint) << label;
    }
}
