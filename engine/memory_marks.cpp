/*
 * Prints the process's current and peak resident memory to standard error when the environment
 * asks for it, reading both figures from the kernel's status file at each mark.
 */
#include "engine/memory_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumvale {

namespace {

bool enabled() {
    // Read once per process, so changing the variable later has no effect. Unset, empty and "0"
    // all mean off.
    static const bool on = [] {
        const char* v = std::getenv(MEMORY_MARKS_ENV);
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

void memory_mark(const char* phase) noexcept {
    if (!enabled()) return;
    long rss = -1, hwm = -1;
    // Only Linux has the file; elsewhere the figures stay -1.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            // strtol skips the blanks after the label and stops at the unit, so "VmRSS:   5120 kB"
            // gives 5120.
            if (std::strncmp(line, "VmRSS:", 6) == 0) rss = std::strtol(line + 6, nullptr, 10);
            if (std::strncmp(line, "VmHWM:", 6) == 0) hwm = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(f);
    }
    std::fprintf(stderr, "memory: %s rss=%ld KiB peak=%ld KiB\n", phase, rss, hwm);
}

}  // namespace lumvale
