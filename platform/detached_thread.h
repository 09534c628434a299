// Work on a thread of its own that nobody joins (it must not keep the
// process alive). std::thread throws when the system cannot start one more
// thread; thrown from a button's handler or a start-up step, that ended the
// whole process. Here it is an answer the caller handles.
#pragma once

#include <functional>

namespace lumvale::platform {

// Starts `work` on a detached thread; false when no thread could be started
// (then `work` never runs).
bool start_detached_thread(std::function<void()> work);

}  // namespace lumvale::platform
