// One sync pass: the single entry for everyone who syncs a folder (the
// command line, the window, the tray agent, the one-shot background sync).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.h"
#include "engine/action.h"
#include "engine/api.h"
#include "engine/executor.h"
#include "engine/kept_local.h"
#include "engine/root_dir.h"
#include "engine/store.h"

namespace lumvale {

inline constexpr int CONN_ERROR_THRESHOLD = 3;
inline constexpr double ERROR_REANNOUNCE_AFTER = 900;

struct SyncOptions {
    bool dry_run = false;
    bool quiet = false;
    ProgressCallback progress;
    const Clock* clock = nullptr;  // the system clock when null
    ApiTimeouts timeouts;          // shortened by tests
    int workers = 0;               // 0: _sync_worker_count()
    // Puts what the pass downloaded on disk before its base records are
    // saved (flush_file_system on the root when empty). Tests observe it.
    std::function<void(const RootDir& root)> flush;
    // A pass that plans nothing and ends in sync prints nothing (watching).
    bool quiet_when_idle = false;
    // When given, receives the files this pass leaves on this computer only
    // (kept_local_lines words them); dry passes fill it too.
    KeptLocalReport* kept_local = nullptr;
    // The program ends right after this pass (one console sync): the pass's
    // large maps are left for the system to reclaim with the process instead
    // of being freed block by block, about a third of a second at a million
    // files. Long-running callers leave it off; their passes free the maps
    // on threads of their own.
    bool program_ends_after = false;
};

// Takes the folder's lock (or reports "busy" and returns an empty plan),
// connects, scans, fetches the manifest, plans, executes, syncs folders and
// records the outcome in state.json and the journal. Errors of the pass
// propagate after that bookkeeping. Returns the plan that was carried out.
Plan do_sync(const Store& store, const SyncOptions& options = {});

// The SELFCHECK report of a plan with many uploads (the first 12 listed).
std::string selfcheck_report(const Plan& plan, const FileMap& local, const RemoteMap& remote, std::size_t live,
                             const FileMap& base);

// The computer's host name, "" when unknown.
std::string host_name();

}  // namespace lumvale
