// What every system shares: the fallback names and the unavailable watcher.
#include "platform/change_watcher.h"

namespace lumvale::platform {

namespace {

// Keeps no thread or state, so its calls may come in any order.
class UnavailableChangeWatcher final : public ChangeWatcher {
public:
    // Discards the events unused, so none of the callbacks ever runs, not even on_ready.
    WatchStart start(const std::filesystem::path&, ChangeWatcherEvents) override { return WatchStart::unavailable; }
    void stop() override {}
    bool running() const override { return false; }
    void simulate_overflow() override {}
};

}  // namespace

const char* fallback_name(WatchFallback why) {
    switch (why) {
        case WatchFallback::overflow:
            return "events dropped";
        case WatchFallback::watch_limit:
            return "watch limit reached";
        case WatchFallback::root_changed:
            return "folder moved, deleted or unmounted";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new one lacks a case.
    return "unknown";
}

std::unique_ptr<ChangeWatcher> make_unavailable_change_watcher() {
    return std::make_unique<UnavailableChangeWatcher>();
}

}  // namespace lumvale::platform
