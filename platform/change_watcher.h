// Being told that something changed under a folder, without looking.
//
// A watcher follows one root and every folder below it (new folders, made
// or moved in, included) and says only "something changed under the root":
// what changed is the scan's business, which looks at the whole tree anyway.
// When it can no longer vouch that it saw every change (the system dropped
// events, it ran out of watches, the root itself was moved, deleted or
// unmounted) it says so once, and its owner falls back to a full scan and
// starts it again.
//
// Names the owner's `ignored` rule rejects (the engine's ignore rules: its
// own state folder and download temporaries among them) never count as a
// change, and folders with such names are not entered, so a sync pass's own
// bookkeeping never asks for another pass.
//
// Threading: start() and stop() from one owning thread. The callbacks run
// on the watcher's own thread; they must be quick and must not call stop()
// (post to the owner instead). After stop() returns no callback runs.
// Linux watches through inotify; elsewhere the watcher is unavailable and
// the owner's schedule alone keeps the folder in sync.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumvale::platform {

// Why a watcher can no longer vouch for changes.
enum class WatchFallback {
    overflow,      // the system dropped events (its queue was full)
    watch_limit,   // no more watches for this user; part of the tree is unwatched
    root_changed,  // the root was moved, deleted or unmounted; the watcher stopped
};

const char* fallback_name(WatchFallback why);

struct ChangeWatcherEvents {
    // Something changed; `first` is the first changed relpath of this batch
    // of events ("" for the root itself), for logs and tests.
    std::function<void(const std::string& first)> on_change;
    std::function<void(WatchFallback why)> on_fallback;
    // The initial walk is done: changes from now on are seen. `folders` is
    // the number of folders watched.
    std::function<void(std::size_t folders)> on_ready;
};

struct ChangeWatcherOptions {
    // True for a file or folder name that is never synced.
    std::function<bool(std::string_view name)> ignored;
    // Tests: behave as if the system refused watches beyond this many (0: no
    // limit of our own), as it does when the user's watch limit is spent.
    std::size_t max_watches = 0;
};

enum class WatchStart {
    started,
    unavailable,  // this system has no watcher; never worth another try
    failed,       // the root is missing or the system refused; try again later
};

class ChangeWatcher {
public:
    virtual ~ChangeWatcher() = default;
    // Starts watching `root` and everything below it on a thread of the
    // watcher's own; the tree is walked there, so this returns at once. A
    // watcher that runs is stopped first.
    virtual WatchStart start(const std::filesystem::path& root, ChangeWatcherEvents events) = 0;
    // Ends the watching thread and waits for it; prompt. Idempotent.
    virtual void stop() = 0;
    // True from a successful start() until stop() or the root went away.
    virtual bool running() const = 0;
    // Tests: the watching thread acts as if the system had dropped events.
    // The system-wide queue size cannot be shrunk for one test.
    virtual void simulate_overflow() = 0;
};

// The watcher of this system (inotify on Linux, unavailable elsewhere).
std::unique_ptr<ChangeWatcher> make_change_watcher(ChangeWatcherOptions options);

// A watcher that is never available, for systems without one and tests of
// the schedule alone.
std::unique_ptr<ChangeWatcher> make_unavailable_change_watcher();

}  // namespace lumvale::platform
