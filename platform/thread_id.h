// The system's id of the calling thread: unique among the running threads
// of the whole system, so it tells apart the temporary files of several
// threads and processes writing beside each other.
#pragma once

namespace lumvale::platform {

long current_thread_id();

}  // namespace lumvale::platform
