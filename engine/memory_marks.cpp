#include "engine/memory_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// Seconds of the monotonic clock since `from`.
double seconds_since(const timespec& from) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - from.tv_sec) + static_cast<double>(now.tv_nsec - from.tv_nsec) / 1e9;
}

// Taken when the program is loaded: marks give the time since the start.
const timespec started = [] {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}();

}  // namespace

void memory_mark(const char* phase) noexcept {
    if (!enabled()) return;
    long rss = -1, hwm = -1;
    // Only Linux has the file; elsewhere the figures stay -1.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) rss = std::strtol(line + 6, nullptr, 10);
            if (std::strncmp(line, "VmHWM:", 6) == 0) hwm = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(f);
    }
    std::fprintf(stderr, "memory: %s rss=%ld KiB peak=%ld KiB at %.3f s\n", phase, rss, hwm,
                 seconds_since(started));
}

}  // namespace lumvale
