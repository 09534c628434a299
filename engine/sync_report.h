// Whether a folder may honestly be called up to date after a pass, and the
// one line that says why not.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_record.h"
#include "engine/manifest_entry.h"

namespace lumvale {

// Tracked paths whose base hash the server no longer backs, sorted, each with
// its reason: "not on the server", "deleted - bytes are only in the trash" or
// "the server has a different version". Paths without a base hash, paths in
// `confirmed` (sorted: an upload answer of this pass is newer than the manifest) and
// paths `skip` names (invisible to this device, or left alone this pass) are
// not judged. `skip` is asked only of paths that would be judged, from
// several threads at once on a large folder.
std::vector<std::pair<std::string, std::string>> stale_claims(const FileMap& state_files,
                                                              const RemoteMap& remote,
                                                              const std::vector<std::string_view>& confirmed,
                                                              const std::function<bool(const std::string&)>& skip);

// "This folder is NOT fully in sync: ..." or "" when nothing is wrong.
// `unsynced` holds the paths left alone this pass, each with its reason
// ("folder cannot be read: Permission denied").
std::string not_synced_message(const std::set<std::string>& failed, const std::set<std::string>& stuck,
                               const std::vector<std::pair<std::string, std::string>>& lying,
                               const std::vector<std::pair<std::string, std::string>>& unsynced = {},
                               std::size_t sample = 4);

}  // namespace lumvale
