// Memory use at the boundaries of a sync pass, for the benchmarks: with
// LUMVALE_MEMORY_MARKS set, each mark prints the resident size and its peak
// so far (/proc/self/status, VmRSS and VmHWM) and the time since the program
// started to the error stream, so the phase that holds the most, and the one
// that takes longest, show without a profiler. Unset, a mark costs
// one cached check.
#pragma once

namespace lumvale {

inline constexpr const char* MEMORY_MARKS_ENV = "LUMVALE_MEMORY_MARKS";

// Prints "memory: <phase> rss=<KiB> KiB peak=<KiB> KiB at <seconds> s" when
// enabled; never fails.
void memory_mark(const char* phase) noexcept;

}  // namespace lumvale
