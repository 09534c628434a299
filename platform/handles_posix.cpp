// POSIX systems have no per-runtime stream cap or handle count to watch.
#ifndef _WIN32

#include "platform/handles.h"

namespace lumvale::platform {

std::optional<long> process_handle_count() { return std::nullopt; }
std::optional<int> stream_limit() { return std::nullopt; }
std::optional<int> raise_stream_limit(int) { return std::nullopt; }

}  // namespace lumvale::platform

#endif
