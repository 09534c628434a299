#include "engine/planner.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace lumvale {

namespace {

template <class Json>
Grants grants_of(const Json& permissions) {
    if (!permissions.is_object()) {
        throw std::invalid_argument("permissions: expected an object of grants, got " +
                                    std::string(permissions.type_name()));
    }
    Grants grants;
    grants.reserve(permissions.size());
    for (auto it = permissions.begin(); it != permissions.end(); ++it) {
        if (!it->is_string()) {
            throw std::invalid_argument("permissions: the level of '" + it.key() +
                                        "' is not a text but " + it->type_name());
        }
        grants.emplace_back(it.key(), it->template get<std::string>());
    }
    return grants;
}

// A hash that may be absent (no record, or no live entry).
using MaybeHash = std::optional<std::string_view>;

// The decision for one path; nothing when the path needs no action.
std::optional<Action> decide(std::string_view path, const FileRecord* base,
                             const FileRecord* local, const ManifestEntry* entry, bool writable) {
    MaybeHash l = local ? MaybeHash(local->sha256) : std::nullopt;
    MaybeHash b = base ? MaybeHash(base->sha256) : std::nullopt;
    bool live = entry != nullptr && entry->live();
    MaybeHash r = live ? MaybeHash(entry->sha256) : std::nullopt;

    if (l == r) return std::nullopt;
    // A base record with no manifest entry at all differs from the absent
    // remote hash here as well, so it counts as a remote change.
    bool local_changed = l != b;
    bool remote_changed = r != b;

    auto make = [&](ActionKind kind, ActionDetail detail = {}) {
        return Action{kind, std::string(path), std::move(detail)};
    };
    auto entry_or_nothing = [&]() -> ActionDetail {
        if (entry) return *entry;
        return std::monostate{};
    };

    if (!local_changed) {
        if (!remote_changed) return std::nullopt;  // cannot happen when l != r
        if (live) return make(ActionKind::download, *entry);
        if (local) return make(ActionKind::delete_local);
        return std::nullopt;
    }
    if (!remote_changed) {
        if (!writable) {
            // A new local file in a read-only area stays local and untracked.
            if (!base && !entry) return std::nullopt;
            return make(ActionKind::ro_localchange, entry_or_nothing());
        }
        if (local) return make(ActionKind::upload);
        if (live) return make(ActionKind::delete_remote);
        return std::nullopt;
    }
    // Both sides changed.
    if (local && live) return make(ActionKind::conflict, *entry);
    if (local) {
        if (writable) return make(ActionKind::upload);
        return make(ActionKind::ro_localchange);
    }
    if (live) return make(ActionKind::download, *entry);
    return std::nullopt;
}

// A delete_remote whose base hash is being uploaded under another path is the
// old half of a rename or move; the server is told so.
void mark_moves(Plan& plan, const FileMap& prev, const FileMap& local) {
    bool any_upload = false;
    std::unordered_set<std::string_view> uploaded;
    for (const Action& a : plan) {
        if (a.kind != ActionKind::upload) continue;
        any_upload = true;
        auto l = local.find(a.path);
        if (l != local.end() && !l->second.sha256.empty()) uploaded.insert(l->second.sha256);
    }
    if (!any_upload) return;  // deletions keep an empty detail, which reads as not moved
    for (Action& a : plan) {
        if (a.kind != ActionKind::delete_remote) continue;
        auto b = prev.find(a.path);
        a.detail = MovedDetail{b != prev.end() && uploaded.count(b->second.sha256) > 0};
    }
}

// One path with what each side knows of it.
struct PathState {
    std::string_view path;
    const FileRecord* base = nullptr;
    const FileRecord* local = nullptr;
    const ManifestEntry* entry = nullptr;
};

template <class Map>
auto find_ptr(const Map& map, const std::string& key) -> const typename Map::mapped_type* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The union of all paths, each once with its three records, in code point
// order. Lookups use the maps' own key strings, so nothing is allocated per path.
std::vector<PathState> path_union(const FileMap& prev, const FileMap& local,
                                  const RemoteMap& remote) {
    std::vector<PathState> paths;
    paths.reserve(std::max({prev.size(), local.size(), remote.size()}) + 16);
    for (const auto& [path, entry] : remote) {
        paths.push_back({path, find_ptr(prev, path), find_ptr(local, path), &entry});
    }
    for (const auto& [path, record] : local) {
        if (!remote.count(path)) paths.push_back({path, find_ptr(prev, path), &record, nullptr});
    }
    for (const auto& [path, record] : prev) {
        if (!remote.count(path) && !local.count(path)) {
            paths.push_back({path, &record, nullptr, nullptr});
        }
    }
    // Byte order of UTF-8 is code point order, and string_view compares bytes
    // as unsigned values.
    std::sort(paths.begin(), paths.end(),
              [](const PathState& a, const PathState& b) { return a.path < b.path; });
    return paths;
}

}  // namespace

Grants grants_from_json(const nlohmann::json& permissions) { return grants_of(permissions); }
Grants grants_from_json(const nlohmann::ordered_json& permissions) { return grants_of(permissions); }

std::optional<std::string> resolve_level(const Grants& perms, std::string_view path) {
    const std::string* best = nullptr;
    // Specificity: "*" is -1, a key its length; no match at all is -2. Every
    // matching key is a prefix of the path, so byte length orders them as
    // character length does.
    std::ptrdiff_t best_spec = -2;
    for (const auto& [key, level] : perms) {
        std::ptrdiff_t spec;
        if (key == "*") {
            spec = -1;
        } else if (path.size() >= key.size() && path.compare(0, key.size(), key) == 0 &&
                   (path.size() == key.size() || path[key.size()] == '/')) {
            spec = static_cast<std::ptrdiff_t>(key.size());
        } else {
            continue;
        }
        if (spec > best_spec) {
            best_spec = spec;
            best = &level;
        }
    }
    if (best == nullptr || *best == "none") return std::nullopt;
    return *best;
}

std::optional<std::string> access_level(const Grants& perms, bool is_admin, std::string_view path) {
    if (is_admin) return std::string("rw");
    // Plan keys are canonical relpaths already: no "/" means the top folder
    // is "", a file lying loose in the sync root.
    if (path.find('/') == std::string_view::npos) return std::nullopt;
    return resolve_level(perms, path);
}

Plan plan_sync(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
               const Grants& perms, bool is_admin) {
    Plan plan;
    for (const PathState& p : path_union(prev, local, remote)) {
        std::optional<std::string> level = access_level(perms, is_admin, p.path);
        if (!level) continue;  // invisible: left alone, base record untouched
        auto action = decide(p.path, p.base, p.local, p.entry, *level == "rw");
        if (action) plan.push_back(std::move(*action));
    }
    mark_moves(plan, prev, local);
    return plan;
}

}  // namespace lumvale
