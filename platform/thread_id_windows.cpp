/*
 * Gives the calling thread's Windows id, converted from DWORD to long.
 */
#include "platform/thread_id.h"

#include <windows.h>

namespace lumvale::platform {

long current_thread_id() { return static_cast<long>(::GetCurrentThreadId()); }

}  // namespace lumvale::platform
