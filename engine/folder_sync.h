// Two-way sync of the folders themselves (empty ones included): the file
// plan only knows files. A folder that holds files is never deleted.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/api_manifest.h"
#include "engine/manifest_entry.h"
#include "engine/paths.h"
#include "engine/planner.h"
#include "engine/state.h"

namespace lumvale {

class Api;
class Store;

// Pushes local folders the server lacks, pulls server folders this computer
// lacks, deletes on the server the folders removed here since the last pass
// (never one that still holds a path of `remote`), and records the union in
// state.folders. Folders at or below a path of `left_alone` (unseen by the
// scan this pass) are neither created, nor deleted, nor forgotten. Ignored
// server folders are never created here. Request errors other than status
// answers reach the caller. `local_dirs`: the folders on disk as the
// caller's scan found them, when nothing has changed there since (listing
// every folder again is a noticeable part of a pass that changes nothing);
// otherwise they are listed here.
void sync_folders(const Api& api, const Store& store, const std::vector<std::string>& online_only,
                  const Grants& perms, bool is_admin, const std::vector<std::string>& server_folders,
                  const RemoteMap& remote, SyncState& state, bool quiet = false, bool dry_run = false,
                  const PathSet& left_alone = {}, const std::set<std::string>* local_dirs = nullptr);

}  // namespace lumvale
