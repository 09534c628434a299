#include "engine/planner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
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

// Hashes that may be absent (no record, or no live entry) are null.
bool same_hash(const std::string* a, const std::string* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

// The decision for one path; nothing when the path needs no action.
std::optional<Action> decide(std::string_view path, const FileRecord* base,
                             const FileRecord* local, const ManifestEntry* entry, bool writable) {
    const std::string* l = local ? &local->sha256 : nullptr;
    const std::string* b = base ? &base->sha256 : nullptr;
    bool live = entry != nullptr && entry->live();
    const std::string* r = live ? &entry->sha256 : nullptr;

    if (same_hash(l, r)) return std::nullopt;
    // A base record with no manifest entry at all differs from the absent
    // remote hash here as well, so it counts as a remote change.
    bool local_changed = !same_hash(l, b);
    bool remote_changed = !same_hash(r, b);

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

// One path with what each side knows of it. `key` caches 8 bytes of the path
// for sorting.
struct PathState {
    std::string_view path;
    const FileRecord* base = nullptr;
    const FileRecord* local = nullptr;
    const ManifestEntry* entry = nullptr;
    std::uint64_t key = 0;
};

// The records and hashes of one path lie scattered over the heap; loading
// them a few paths ahead lets the memory fetches overlap instead of queueing.
constexpr std::ptrdiff_t PREFETCH_AHEAD = 16;

void prefetch_records(const std::vector<PathState>& paths, std::size_t i) {
    if (i + 2 * PREFETCH_AHEAD < paths.size()) {
        const PathState& far = paths[i + 2 * PREFETCH_AHEAD];
        if (far.base) __builtin_prefetch(far.base);
        if (far.local) __builtin_prefetch(far.local);
        if (far.entry) __builtin_prefetch(far.entry);
    }
    if (i + PREFETCH_AHEAD < paths.size()) {
        const PathState& near = paths[i + PREFETCH_AHEAD];
        __builtin_prefetch(near.path.data());
        if (near.base) __builtin_prefetch(near.base->sha256.data());
        if (near.local) __builtin_prefetch(near.local->sha256.data());
        if (near.entry) __builtin_prefetch(near.entry->sha256.data());
    }
}

// Bytes [depth, depth + 8) of the path as a big-endian number, zero-padded,
// so that comparing numbers compares those bytes as unsigned values.
std::uint64_t chunk_at(std::string_view path, std::size_t depth) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        std::size_t at = depth + i;
        key = (key << 8) | (at < path.size() ? static_cast<unsigned char>(path[at]) : 0u);
    }
    return key;
}

// Sorts paths that agree on their first `depth` bytes, 8 bytes at a time:
// most comparisons then read a number held in the array instead of chasing
// each path's bytes across the heap, which made a plain sort of a million
// paths with long common prefixes several times slower.
void sort_paths(PathState* first, PathState* last, std::size_t depth) {
    for (PathState* p = first; p != last; ++p) {
        if (last - p > PREFETCH_AHEAD) __builtin_prefetch(p[PREFETCH_AHEAD].path.data() + depth);
        p->key = chunk_at(p->path, depth);
    }
    std::sort(first, last, [](const PathState& a, const PathState& b) { return a.key < b.key; });
    for (PathState* run = first; run != last;) {
        PathState* end = run + 1;
        while (end != last && end->key == run->key) ++end;
        if (end - run > 1) {
            // Paths that end within these 8 bytes are prefixes of the longer
            // ones (zero padding equals their bytes); shorter comes first.
            PathState* longer = std::partition(run, end, [&](const PathState& p) {
                return p.path.size() <= depth + 8;
            });
            std::sort(run, longer, [](const PathState& a, const PathState& b) {
                return a.path.size() < b.path.size();
            });
            if (end - longer > 1) sort_paths(longer, end, depth + 8);
        }
        run = end;
    }
}

// Calls fn on every entry of the map, bucket by bucket. Walking the buckets
// lets the loads of different buckets overlap; walking the map's one linked
// list waits for every node in turn, about four times slower on large maps.
template <class Map, class Fn>
void for_each_entry(const Map& map, Fn&& fn) {
    const std::size_t buckets = map.bucket_count();
    for (std::size_t b = 0; b < buckets; ++b) {
        for (auto it = map.begin(b), end = map.end(b); it != end; ++it) fn(*it);
    }
}

// The map's entries ordered by address, for set differences of entries.
template <class Map>
std::vector<const typename Map::value_type*> entries_by_address(const Map& map) {
    std::vector<const typename Map::value_type*> out;
    out.reserve(map.size());
    for_each_entry(map, [&](const auto& kv) { out.push_back(&kv); });
    std::sort(out.begin(), out.end(), std::less<>());
    return out;
}

// Entries of `map` not among `seen` (which this sorts).
template <class Map>
std::vector<const typename Map::value_type*> entries_not_seen(
    const Map& map, std::vector<const typename Map::value_type*>& seen) {
    std::vector<const typename Map::value_type*> rest;
    if (seen.size() == map.size()) return rest;
    auto all = entries_by_address(map);
    std::sort(seen.begin(), seen.end(), std::less<>());
    std::set_difference(all.begin(), all.end(), seen.begin(), seen.end(), std::back_inserter(rest),
                        std::less<>());
    return rest;
}

// The union of all paths, each once with its three records, in code point
// order (the byte order of UTF-8). Most paths are on every side: each
// manifest path is looked up locally and in the base, and the local and base
// entries left over are found by comparing addresses, which costs far less
// than looking up a million more path strings.
std::vector<PathState> path_union(const FileMap& prev, const FileMap& local,
                                  const RemoteMap& remote) {
    std::vector<PathState> paths;
    // Room for the worst case: untouched capacity costs no memory, while
    // growing a vector of a million entries copies it.
    paths.reserve(prev.size() + local.size() + remote.size());
    std::vector<const FileMap::value_type*> seen_local, seen_prev;
    seen_local.reserve(local.size());
    seen_prev.reserve(prev.size());
    for_each_entry(remote, [&](const RemoteMap::value_type& kv) {
        const std::string& path = kv.first;
        PathState p{path, nullptr, nullptr, &kv.second};
        if (auto it = prev.find(path); it != prev.end()) {
            p.base = &it->second;
            seen_prev.push_back(&*it);
        }
        if (auto it = local.find(path); it != local.end()) {
            p.local = &it->second;
            seen_local.push_back(&*it);
        }
        paths.push_back(p);
    });
    for (const auto* kv : entries_not_seen(local, seen_local)) {
        PathState p{kv->first, nullptr, &kv->second, nullptr};
        if (auto it = prev.find(kv->first); it != prev.end()) {
            p.base = &it->second;
            seen_prev.push_back(&*it);
        }
        paths.push_back(p);
    }
    for (const auto* kv : entries_not_seen(prev, seen_prev)) {
        paths.push_back({kv->first, &kv->second, nullptr, nullptr});
    }
    sort_paths(paths.data(), paths.data() + paths.size(), 0);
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
    auto paths = path_union(prev, local, remote);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        prefetch_records(paths, i);
        const PathState& p = paths[i];
        std::optional<std::string> level = access_level(perms, is_admin, p.path);
        if (!level) continue;  // invisible: left alone, base record untouched
        auto action = decide(p.path, p.base, p.local, p.entry, *level == "rw");
        if (action) plan.push_back(std::move(*action));
    }
    mark_moves(plan, prev, local);
    return plan;
}

}  // namespace lumvale
