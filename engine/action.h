// One step of a sync plan: (kind, relpath, detail).
//
// The detail is one of three things, depending on the kind:
//   - nothing                        upload, delete_local, ro_localchange (no server entry),
//                                    delete_remote of a plan without uploads
//   - the manifest entry             download, conflict, ro_localchange
//   - a record with `moved`          delete_remote of a plan that uploads something
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/manifest_entry.h"

namespace lumvale {

enum class ActionKind {
    upload,          // send the local file to the server
    download,        // fetch the server's version
    delete_local,    // remove the local file
    delete_remote,   // delete the path on the server
    conflict,        // set the local file aside as a conflict copy, then fetch the server's version
    ro_localchange,  // read-only area: set the local edit aside, restore the server's version
};

// "upload", "download", ... as written in events and progress records.
std::string_view action_kind_name(ActionKind kind);

// "up", "down", "del" or "conflict": how transfer lists show the kind.
std::string_view display_kind(ActionKind kind);

// A delete_remote that is the old half of a rename or move.
struct MovedDetail {
    bool moved = false;
    bool operator==(const MovedDetail&) const = default;
};

// A download's server entry is the packed one the server-list map holds
// (the action's path is its path): a first sync plans a million of them.
using ActionDetail = std::variant<std::monostate, RemoteEntry, MovedDetail>;

struct Action {
    ActionKind kind;
    std::string path;
    ActionDetail detail;

    // The server entry carried as detail, or nullptr.
    const RemoteEntry* entry() const noexcept { return std::get_if<RemoteEntry>(&detail); }
    // The `moved` flag of a delete_remote; false without a detail record.
    bool moved() const noexcept {
        const auto* m = std::get_if<MovedDetail>(&detail);
        return m != nullptr && m->moved;
    }
    bool operator==(const Action&) const = default;
};

using Plan = std::vector<Action>;

// [kind, path, detail] with detail null, the entry, or {"moved": bool};
// for logs and test output.
void to_json(nlohmann::json& j, const Action& a);

}  // namespace lumvale
