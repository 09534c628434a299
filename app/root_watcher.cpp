/*
 * Passes the engine's is_ignored to the platform watcher as its name filter; the caller owns the
 * result.
 */
#include "app/root_watcher.h"

#include "engine/paths.h"

namespace lumvale {

std::unique_ptr<platform::ChangeWatcher> make_root_watcher() {
    platform::ChangeWatcherOptions options;
    options.ignored = [](std::string_view name) { return is_ignored(name); };
    return platform::make_change_watcher(std::move(options));
}

}  // namespace lumvale
