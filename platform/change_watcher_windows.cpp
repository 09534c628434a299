// Windows: no watcher yet (ReadDirectoryChangesW would be its source); the
// owner's schedule alone keeps the folder in sync.
#ifdef _WIN32

#include "platform/change_watcher.h"

namespace lumvale::platform {

std::unique_ptr<ChangeWatcher> make_change_watcher(ChangeWatcherOptions) { return make_unavailable_change_watcher(); }

}  // namespace lumvale::platform

#endif  // _WIN32
