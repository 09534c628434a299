// Selective sync: entries (top-level folders, subfolders or single files)
// that live on the server only. Files under them are taken out of the pass;
// a local copy is removed only when the server holds exactly those bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/file_record.h"
#include "engine/manifest_entry.h"
#include "engine/state.h"

namespace lumvale {

class Store;

// True when `path` equals an entry or lies below it.
bool is_online_only(std::string_view path, const std::vector<std::string>& entries);

// The configuration's `online_only` list (sorted, strings only).
std::vector<std::string> online_only_entries(const nlohmann::json& conf);

// Takes online-only paths out of `local` and `remote` (in place) and drops
// their base records from `state`. A local file under an entry is removed
// from disk only when the server holds it identically; any other is kept and
// reported. In a dry run nothing is removed.
void apply_online_only(const Store& store, const std::vector<std::string>& entries, SyncState& state,
                       FileMap& local, RemoteMap& remote, bool quiet = false, bool dry_run = false);

}  // namespace lumvale
