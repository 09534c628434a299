// The handle on one sync root's state directory ".lumvale" and the views
// that let any process show the state of a pass another process runs.
//
// The folder and every file in it are owner-only: they hold the token and
// every file name.
//
//   config.json    connection settings
//   state.json     outcome of the last pass and the base records
//   sync.lock      held by the one pass running on this folder
//   transfer.json  live progress of the running pass (see transfer_file.h)
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "engine/state.h"

namespace lumvale {

inline constexpr double SYNC_ACTIVE_STALE = 300;  // seconds a sync-active mark is believed
// Temporary names of state.json rewrites (atomic writes).
inline constexpr std::string_view STATE_TEMP_PREFIX = ".state-";

// Expands a leading "~" to the user's home folder ($HOME) and "~name" to the
// account name's home folder, then makes the path absolute.
std::filesystem::path expand_user_path(const std::string& path);

class Store {
public:
    // Builds the handle; touches nothing on disk.
    explicit Store(const std::string& root);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& conf_path() const { return conf_path_; }
    const std::filesystem::path& state_path() const { return state_path_; }

    // Creates ".lumvale" owner-only (0700), or narrows one an older version
    // made; every writer into it calls this first. An IoError on failure.
    void ensure_dir() const;

    // The configuration object. A missing file is an IoError, a malformed one
    // (not JSON, or not an object) a BadJson; there is no default.
    nlohmann::json load_conf() const;
    // Atomic, 2-space indented, owner-only. Callers pass the whole object
    // they loaded, so keys they do not know survive.
    void save_conf(const nlohmann::json& conf) const;

    // The state, or the default (no files, last_rev 0) when state.json is
    // missing, unreadable or malformed. Never fails.
    SyncState load_state() const;
    // Atomic through a ".state-" temporary; on failure the previous file is
    // untouched, the temporary removed, and the error propagates.
    void save_state(const SyncState& state) const;

private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::filesystem::path conf_path_;
    std::filesystem::path state_path_;
};

// The sync root for the command line: `explicit_root` made absolute when
// given, else the nearest folder at or above `start` that holds ".lumvale".
// Nothing when there is none up to the file-system root.
std::optional<std::filesystem::path> find_root_from(const std::string& explicit_root,
                                                    const std::filesystem::path& start);

// An exclusive, non-blocking lock on the folder's sync.lock, held for the
// whole pass. The lock belongs to the open file, so a second pass in the same
// process is refused like one in another process. Released (unlocked, then
// closed) on destruction; unlock failures are ignored.
class SyncLock {
public:
    explicit SyncLock(int fd) : fd_(fd) {}
    SyncLock(SyncLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SyncLock& operator=(SyncLock&&) = delete;
    SyncLock(const SyncLock&) = delete;
    ~SyncLock();
    void release();

private:
    int fd_;
};

// The lock, or nothing at once when another pass holds it. Failing to create
// the directory or open sync.lock (a read-only root) is an IoError.
std::optional<SyncLock> _acquire_sync_lock(const Store& store);

// Records the start (active) or end of a pass in state.json. Never fails.
void _mark_sync_active(const Store& store, bool active, const Clock& clock = system_clock());
// The same on a state the caller already holds (the pass's own), saved
// without reading state.json again.
void _mark_sync_active(const Store& store, SyncState& state, bool active, const Clock& clock = system_clock());

struct SyncStatus {
    std::string state;  // "syncing", "idle" or "never"
    std::optional<double> last_sync;
    bool last_ok = true;
    std::string last_err;
};

nlohmann::json to_json_value(const SyncStatus& s);

// The shared status of a folder from state.json alone; safe from any
// process at any time.
SyncStatus sync_status(const Store& store, const Clock& clock = system_clock());
// The same rule applied to an already loaded state.
SyncStatus sync_status_of(const SyncState& state, double now);

}  // namespace lumvale
