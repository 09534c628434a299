/*
 * Applies the priority to the calling thread alone; a zero API result becomes false.
 */
#include "platform/background_priority.h"

#include <windows.h>

namespace lumvale::platform {

bool lower_current_thread_priority() {
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

}  // namespace lumvale::platform
