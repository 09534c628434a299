// Background work that must not take the processor from a window: a sync
// pass started from the window hashes, compresses and moves files on several
// threads, and on a two-core laptop those threads would otherwise delay the
// window's event loop by whole scheduler slices.
#pragma once

namespace lumvale::platform {

// Lowers the calling thread's scheduling priority one step below normal:
// nice 10 on Linux, which the threads it starts inherit; below normal on
// Windows (its own thread only). True when the system took it; the work runs
// either way. A lowered thread cannot be raised again without privileges, so
// only threads that end with their work call this.
bool lower_current_thread_priority();

}  // namespace lumvale::platform
