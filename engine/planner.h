// The sync planner: a three-way merge per path of the base records from the
// last sync, the local scan and the server's manifest, under the user's
// access grants. A pure function of its inputs: no disk, no network, no clock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/action.h"
#include "engine/file_record.h"
#include "engine/manifest_entry.h"

namespace lumvale {

// The ping answer's `permissions` in their order: grant key ("*" or a
// relative path prefix) -> level ("rw", "ro", "none" or another level text).
using Grants = std::vector<std::pair<std::string, std::string>>;

// The grants of a `permissions` object. std::invalid_argument when it is not
// an object or a level is not a text.
Grants grants_from_json(const nlohmann::json& permissions);
Grants grants_from_json(const nlohmann::ordered_json& permissions);

// The most specific grant covering `path` ("*" covers everything, a key
// covers itself and what lies below it, whole segments only); null when none does.
const std::pair<std::string, std::string>* covering_grant(const Grants& perms, std::string_view path);

// Level of the most specific grant covering `path` ("*" covers everything,
// a key covers itself and what lies below it, whole segments only); nothing
// when no grant covers the path or the best one is "none".
std::optional<std::string> resolve_level(const Grants& perms, std::string_view path);

// "rw" everywhere for an administrator; nothing for a file loose in the sync
// root; otherwise resolve_level. Nothing means invisible to this device.
std::optional<std::string> access_level(const Grants& perms, bool is_admin, std::string_view path);

// The plan for one pass: at most one action per path, sorted by path in code
// point order. `remote` is the manifest after the online-only filter,
// tombstones included. Invisible paths get no action.
Plan plan_sync(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
               const Grants& perms, bool is_admin);

// Gives the three maps the same number of buckets, the largest of theirs,
// so that plan_sync can join them bucket by bucket instead of looking each
// path up in the others: on a million paths about three times faster. Costs
// a rehash of the smaller maps; small maps are left as they are.
void align_buckets(FileMap& prev, FileMap& local, RemoteMap& remote);

namespace detail {
// plan_sync sharing its work among `threads` threads (at least one) whatever
// the plan's size, so tests can hold both ways of planning against each other.
Plan plan_sync_on_threads(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
                          const Grants& perms, bool is_admin, unsigned threads);
}  // namespace detail

}  // namespace lumvale
