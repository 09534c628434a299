/*
 * Converts a file's modification time to and from epoch seconds held in a double, and moves a
 * pass's end between that time and a SyncState, in neither direction while the state marks a pass
 * as running.
 */
#include "engine/pass_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

namespace lumvale {

std::optional<double> file_mtime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool set_file_mtime(const std::filesystem::path& path, double when) {
    if (!std::isfinite(when)) return false;
    // Rounding down keeps the nanoseconds non-negative before 1970 too: -0.25 becomes -1 s and
    // 750000000 ns.
    double whole = std::floor(when);
    long nsec = std::lround((when - whole) * 1e9);
    // A fraction such as 0.9999999999 rounds to 1000000000 ns, which utimensat refuses, so it
    // carries into the seconds.
    if (nsec >= 1000000000L) {
        whole += 1;
        nsec -= 1000000000L;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = nsec;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void adopt_pass_stamp(SyncState& state, std::optional<double> mtime) {
    if (!mtime || state.sync_active != 0 || !state.last_sync_ts) return;
    // Nanosecond times do not round-trip through a double exactly; a stamp
    // within a microsecond of the stored time is that time.
    if (*mtime > *state.last_sync_ts + 1e-6) state.last_sync_ts = *mtime;
}

std::optional<double> pass_stamp_of(const SyncState& state) {
    if (state.sync_active != 0 || !state.last_sync_ts) return std::nullopt;
    return state.last_sync_ts;
}

}  // namespace lumvale
