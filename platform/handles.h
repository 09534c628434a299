// Open-handle figures of the process on Windows, where the C runtime caps
// the number of open streams (512 by default) and a handle leak turns into
// failures to open files long before anything else notices. Elsewhere every
// function gives nothing: POSIX processes have no such separate cap.
#pragma once

#include <optional>

namespace lumvale::platform {

// GetProcessHandleCount of this process; nothing elsewhere or on failure.
std::optional<long> process_handle_count();

// The runtime's current limit of open streams (_getmaxstdio); nothing
// elsewhere or on failure.
std::optional<int> stream_limit();

// Raises the stream limit to `target` when it is lower (_setmaxstdio) and
// gives the limit read back afterwards; nothing elsewhere or on failure.
std::optional<int> raise_stream_limit(int target);

}  // namespace lumvale::platform
