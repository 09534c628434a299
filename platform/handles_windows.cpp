// The Windows implementation: kernel32's handle count and the C runtime's
// stream limit.
#ifdef _WIN32

#include "platform/handles.h"

#include <stdio.h>
#include <windows.h>

namespace lumvale::platform {

std::optional<long> process_handle_count() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return std::nullopt;
    return static_cast<long>(count);
}

std::optional<int> stream_limit() {
    int limit = _getmaxstdio();
    if (limit <= 0) return std::nullopt;
    return limit;
}

std::optional<int> raise_stream_limit(int target) {
    int current = _getmaxstdio();
    if (current <= 0) return std::nullopt;
    // A refused raise (-1) leaves the old limit in force; report what holds.
    if (current < target) _setmaxstdio(target);
    return stream_limit();
}

}  // namespace lumvale::platform

#endif
