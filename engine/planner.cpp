#include "engine/planner.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "engine/map_walk.h"
#include "engine/path_sort.h"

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
bool same_hash(const Sha256Digest* a, const Sha256Digest* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

// What one path needs: the action's kind and whether its detail is the
// manifest entry (otherwise it is empty, or for a deletion on the server the
// `moved` record).
struct Decision {
    ActionKind kind;
    bool with_entry = false;
};

// The decision for one path; nothing when the path needs no action.
std::optional<Decision> decide(const FileRecord* base, const FileRecord* local,
                               const RemoteEntry* entry, bool writable) {
    const Sha256Digest* l = local ? &local->sha256 : nullptr;
    const Sha256Digest* b = base ? &base->sha256 : nullptr;
    bool live = entry != nullptr && entry->live();
    const Sha256Digest* r = live ? &entry->sha256 : nullptr;

    if (same_hash(l, r)) return std::nullopt;
    // A base record with no manifest entry at all differs from the absent
    // remote hash here as well, so it counts as a remote change.
    bool local_changed = !same_hash(l, b);
    bool remote_changed = !same_hash(r, b);

    if (!local_changed) {
        if (!remote_changed) return std::nullopt;  // cannot happen when l != r
        if (live) return Decision{ActionKind::download, true};
        if (local) return Decision{ActionKind::delete_local};
        return std::nullopt;
    }
    if (!remote_changed) {
        if (!writable) {
            // A new local file in a read-only area stays local and untracked.
            if (!base && !entry) return std::nullopt;
            return Decision{ActionKind::ro_localchange, entry != nullptr};
        }
        if (local) return Decision{ActionKind::upload};
        if (live) return Decision{ActionKind::delete_remote};
        return std::nullopt;
    }
    // Both sides changed.
    if (local && live) return Decision{ActionKind::conflict, true};
    if (local) {
        if (writable) return Decision{ActionKind::upload};
        return Decision{ActionKind::ro_localchange};
    }
    if (live) return Decision{ActionKind::download, true};
    return std::nullopt;
}

// One path with what each side knows of it. `key` caches 8 bytes of the path
// for sorting.
struct PathState {
    std::string_view path;
    const FileRecord* base = nullptr;
    const FileRecord* local = nullptr;
    const RemoteEntry* entry = nullptr;
    std::uint64_t key = 0;
};

std::string_view path_of(const PathState& p) { return p.path; }

// Page faults dominate filling large fresh buffers (each 4 KiB page costs
// a trap into the kernel, and on virtual machines a slow one); asking for
// 2 MiB pages makes them 512 times fewer. Only a hint: where the system
// offers no such pages, nothing changes.
constexpr std::size_t HUGE_PAGE = 2u << 20;

void advise_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * HUGE_PAGE) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for `n` elements, backed by huge pages where large.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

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
        // The hashes sit inside the records fetched above.
        __builtin_prefetch(near.path.data());
    }
}

// How many entries of each bucket of a map lookups found, counted from
// several threads at once.
class FoundPerBucket {
  public:
    explicit FoundPerBucket(std::size_t buckets) {
        reserve_large(counts_, buckets);
        counts_.resize(buckets);
    }
    void add(std::size_t bucket) {
        std::atomic_ref<std::uint32_t>(counts_[bucket]).fetch_add(1, std::memory_order_relaxed);
        total_.fetch_add(1, std::memory_order_relaxed);
    }
    // Read once the counting threads have ended.
    std::uint32_t in(std::size_t bucket) const { return counts_[bucket]; }
    std::size_t total() const { return total_.load(std::memory_order_relaxed); }

  private:
    std::vector<std::uint32_t> counts_;
    std::atomic<std::size_t> total_{0};
};

// Entries of `map` that lookups did not find. A bucket where none was found
// gives all its entries and one where all were found none; only a bucket
// holding both asks `found` of each entry.
template <class Map, class Found>
std::vector<const typename Map::value_type*> entries_not_found(const Map& map,
                                                               const FoundPerBucket& counts,
                                                               const Found& found,
                                                               unsigned threads) {
    using Entry = const typename Map::value_type*;
    std::vector<Entry> rest;
    if (counts.total() == map.size()) return rest;
    std::vector<std::vector<Entry>> parts(threads);
    run_on_threads(threads, [&](unsigned t) {
        auto [from, to] = slice_of(map.bucket_count(), t, threads);
        for (std::size_t b = from; b < to; ++b) {
            if (b + BUCKET_AHEAD < to) prefetch_first_entry(map, b + BUCKET_AHEAD);
            const std::uint32_t found_here = counts.in(b);
            if (found_here > 0 &&
                found_here == static_cast<std::size_t>(std::distance(map.begin(b), map.end(b)))) {
                continue;
            }
            for (auto it = map.begin(b), end = map.end(b); it != end; ++it) {
                if (found_here == 0 || !found(it->first)) parts[t].push_back(&*it);
            }
        }
    });
    for (auto& part : parts) rest.insert(rest.end(), part.begin(), part.end());
    return rest;
}

// True when a path lies in the bucket of the same number in each map: the
// maps have as many buckets and place keys alike (checked on a sample, as
// the standard leaves placement to the implementation).
bool buckets_align(const FileMap& prev, const FileMap& local, const RemoteMap& remote) {
    const std::size_t buckets = remote.bucket_count();
    if (prev.bucket_count() != buckets || local.bucket_count() != buckets) return false;
    constexpr int SAMPLE = 16;
    auto placed_alike = [&](const auto& map) {
        int checked = 0;
        for (auto it = map.begin(); it != map.end() && checked < SAMPLE; ++it, ++checked) {
            const std::size_t b = remote.bucket(it->first);
            if (prev.bucket(it->first) != b || local.bucket(it->first) != b) return false;
        }
        return true;
    };
    return placed_alike(prev) && placed_alike(local) && placed_alike(remote);
}

// The entries of one bucket of a map, each marked once it found its path.
template <class Map>
struct BucketEntries {
    std::vector<std::pair<const typename Map::value_type*, bool>> entries;

    void load(const Map& map, std::size_t b) {
        entries.clear();
        for (auto it = map.begin(b), end = map.end(b); it != end; ++it)
            entries.emplace_back(&*it, false);
    }
    // The record stored under `path`, marking its entry; nullptr when none.
    const typename Map::mapped_type* take(const std::string& path) {
        for (auto& [kv, taken] : entries) {
            if (!taken && kv->first == path) {
                taken = true;
                return &kv->second;
            }
        }
        return nullptr;
    }
};

// The paths of buckets [from, to), each once with its records, when the
// buckets of the three maps align: a path's three entries then lie in
// buckets of the same number, so a few comparisons within each bucket join
// them, without hashing any path or looking anything up.
void join_buckets(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
                  std::size_t from, std::size_t to, std::vector<PathState>& out) {
    BucketEntries<FileMap> bases, locals;
    for (std::size_t b = from; b < to; ++b) {
        if (b + 2 * BUCKET_AHEAD < to) {
            prefetch_first_entry(prev, b + 2 * BUCKET_AHEAD);
            prefetch_first_entry(local, b + 2 * BUCKET_AHEAD);
            prefetch_first_entry(remote, b + 2 * BUCKET_AHEAD);
        }
        if (b + BUCKET_AHEAD < to) {
            prefetch_paths(prev, b + BUCKET_AHEAD);
            prefetch_paths(local, b + BUCKET_AHEAD);
            prefetch_paths(remote, b + BUCKET_AHEAD);
        }
        bases.load(prev, b);
        locals.load(local, b);
        for (auto it = remote.begin(b), end = remote.end(b); it != end; ++it) {
            out.push_back({it->first, bases.take(it->first), locals.take(it->first), &it->second});
        }
        for (const auto& [kv, taken] : locals.entries) {
            if (!taken) out.push_back({kv->first, bases.take(kv->first), &kv->second, nullptr});
        }
        for (const auto& [kv, taken] : bases.entries) {
            if (!taken) out.push_back({kv->first, &kv->second, nullptr, nullptr});
        }
    }
}

template <class Keep>
std::vector<PathState> paths_by_bucket(const FileMap& prev, const FileMap& local,
                                       const RemoteMap& remote, unsigned threads, const Keep& keep) {
    std::vector<std::vector<PathState>> parts(threads);
    // Room for the worst case: untouched capacity costs no memory, while
    // growing a vector of a million entries copies it.
    reserve_large(parts[0], prev.size() + local.size() + remote.size());
    run_on_threads(threads, [&](unsigned t) {
        const std::size_t expected = std::max({prev.size(), local.size(), remote.size()});
        if (t > 0) reserve_large(parts[t], expected / threads + expected / 16);
        auto [from, to] = slice_of(remote.bucket_count(), t, threads);
        join_buckets(prev, local, remote, from, to, parts[t]);
        std::erase_if(parts[t], [&](const PathState& p) { return !keep(p); });
    });
    std::vector<PathState> paths = std::move(parts[0]);
    for (unsigned t = 1; t < threads; ++t) {
        paths.insert(paths.end(), parts[t].begin(), parts[t].end());
        std::vector<PathState>().swap(parts[t]);
    }
    return paths;
}

constexpr std::size_t LOOKUP_BATCH = 32;

// The paths of all three maps, each once with its records, by looking each
// manifest path up locally and in the base; the local and base entries left
// over are found by counting, per bucket, the entries the lookups found,
// which costs far less than looking up a million more path strings.
template <class Keep>
std::vector<PathState> paths_by_lookup(const FileMap& prev, const FileMap& local,
                                       const RemoteMap& remote, unsigned threads, const Keep& keep) {
    std::vector<std::vector<PathState>> parts(threads);
    FoundPerBucket found_prev(prev.bucket_count()), found_local(local.bucket_count());
    // Room for the worst case: untouched capacity costs no memory, while
    // growing a vector of a million entries copies it.
    reserve_large(parts[0], prev.size() + local.size() + remote.size());
    run_on_threads(threads, [&](unsigned t) {
        std::vector<PathState>& part = parts[t];
        if (t > 0) reserve_large(part, remote.size() / threads + remote.size() / 16);
        auto [from, to] = slice_of(remote.bucket_count(), t, threads);
        // Looked up in batches: the buckets and stored paths each lookup
        // will read are requested for the whole batch first, so that their
        // loads overlap instead of each lookup waiting for its own in turn.
        std::vector<std::pair<const RemoteMap::value_type*, std::array<std::size_t, 2>>> batch;
        batch.reserve(LOOKUP_BATCH);
        auto look_up_batch = [&] {
            for (auto& [kv, buckets] : batch) {
                buckets = {prev.bucket(kv->first), local.bucket(kv->first)};
                prefetch_first_entry(prev, buckets[0]);
                prefetch_first_entry(local, buckets[1]);
            }
            for (const auto& [kv, buckets] : batch) {
                prefetch_paths(prev, buckets[0]);
                prefetch_paths(local, buckets[1]);
            }
            for (const auto& [kv, buckets] : batch) {
                const std::string& path = kv->first;
                PathState p{path, nullptr, nullptr, &kv->second};
                if (auto it = prev.find(path); it != prev.end()) {
                    p.base = &it->second;
                    found_prev.add(buckets[0]);
                }
                if (auto it = local.find(path); it != local.end()) {
                    p.local = &it->second;
                    found_local.add(buckets[1]);
                }
                part.push_back(p);
            }
            batch.clear();
        };
        for_each_entry(remote, from, to, [&](const RemoteMap::value_type& kv) {
            __builtin_prefetch(kv.first.data());
            batch.push_back({&kv, {}});
            if (batch.size() == LOOKUP_BATCH) look_up_batch();
        });
        look_up_batch();
        std::erase_if(part, [&](const PathState& p) { return !keep(p); });
    });
    std::vector<PathState> paths = std::move(parts[0]);
    for (unsigned t = 1; t < threads; ++t) {
        paths.insert(paths.end(), parts[t].begin(), parts[t].end());
        std::vector<PathState>().swap(parts[t]);
    }
    auto in_remote = [&](const std::string& path) { return remote.count(path) > 0; };
    for (const auto* kv : entries_not_found(local, found_local, in_remote, threads)) {
        PathState p{kv->first, nullptr, &kv->second, nullptr};
        if (auto it = prev.find(kv->first); it != prev.end()) {
            p.base = &it->second;
            found_prev.add(prev.bucket(kv->first));
        }
        if (keep(p)) paths.push_back(p);
    }
    auto in_remote_or_local = [&](const std::string& path) {
        return remote.count(path) > 0 || local.count(path) > 0;
    };
    for (const auto* kv : entries_not_found(prev, found_prev, in_remote_or_local, threads)) {
        const PathState p{kv->first, &kv->second, nullptr, nullptr};
        if (keep(p)) paths.push_back(p);
    }
    return paths;
}

// Whether the path is visible here and its three records call for an action.
bool acts_on(const PathState& p, const Grants& perms, bool is_admin) {
    std::optional<std::string> level = access_level(perms, is_admin, p.path);
    return level && decide(p.base, p.local, p.entry, *level == "rw").has_value();
}

// The paths of all three maps that call for an action, each once with its
// three records, in code point order (the byte order of UTF-8). Each
// thread's share of the union is cut down to them before the shares are
// joined and sorted: a pass that changes little never holds, joins or sorts
// the whole union. The paths kept are decided again, in order, once sorted
// (decide_slice): a second look at the few, cheaper than carrying each
// path's decision through the sort.
std::vector<PathState> paths_to_act_on(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
                                       const Grants& perms, bool is_admin, unsigned threads) {
    auto keep = [&](const PathState& p) { return acts_on(p, perms, is_admin); };
    std::vector<PathState> paths = buckets_align(prev, local, remote)
                                       ? paths_by_bucket(prev, local, remote, threads, keep)
                                       : paths_by_lookup(prev, local, remote, threads, keep);
    sort_by_path(paths.data(), paths.data() + paths.size(), threads);
    return paths;
}

// The decisions for a slice of the sorted paths, with the local hashes it
// uploads, which mark the moves.
struct SliceDecisions {
    std::vector<std::pair<std::size_t, Decision>> decisions;  // index in the paths
    bool any_upload = false;
    std::vector<Sha256Digest> uploaded;
};

void decide_slice(const std::vector<PathState>& paths, std::size_t from, std::size_t to,
                  const Grants& perms, bool is_admin, SliceDecisions& out) {
    for (std::size_t i = from; i < to; ++i) {
        prefetch_records(paths, i);
        const PathState& p = paths[i];
        std::optional<std::string> level = access_level(perms, is_admin, p.path);
        if (!level) continue;  // invisible: left alone, base record untouched
        auto decision = decide(p.base, p.local, p.entry, *level == "rw");
        if (!decision) continue;
        if (decision->kind == ActionKind::upload) {
            out.any_upload = true;
            if (p.local && !p.local->sha256.empty()) out.uploaded.push_back(p.local->sha256);
        }
        out.decisions.emplace_back(i, *decision);
    }
}

// The actions of one slice's decisions, written from `next` on. A
// delete_remote whose base hash is uploaded under another path is the old
// half of a rename or move, and the server is told so; a plan without
// uploads leaves deletions an empty detail, which reads as not moved.
void write_actions(const std::vector<PathState>& paths, const SliceDecisions& slice,
                   bool any_upload, const std::unordered_set<Sha256Digest>& uploaded,
                   Action* next) {
    const auto& decisions = slice.decisions;
    for (std::size_t k = 0; k < decisions.size(); ++k, ++next) {
        if (k + PREFETCH_AHEAD < decisions.size()) {
            const PathState& ahead = paths[decisions[k + PREFETCH_AHEAD].first];
            __builtin_prefetch(ahead.path.data());
            if (ahead.entry) __builtin_prefetch(ahead.entry);
        }
        const PathState& p = paths[decisions[k].first];
        const Decision& d = decisions[k].second;
        next->kind = d.kind;
        next->path.assign(p.path);
        if (d.with_entry) {
            next->detail = *p.entry;
        } else if (d.kind == ActionKind::delete_remote && any_upload) {
            next->detail = MovedDetail{p.base != nullptr && uploaded.count(p.base->sha256) > 0};
        }
    }
}

}  // namespace

Grants grants_from_json(const nlohmann::json& permissions) { return grants_of(permissions); }
Grants grants_from_json(const nlohmann::ordered_json& permissions) { return grants_of(permissions); }

const std::pair<std::string, std::string>* covering_grant(const Grants& perms, std::string_view path) {
    const std::pair<std::string, std::string>* best = nullptr;
    // Specificity: "*" is -1, a key its length; no match at all is -2. Every
    // matching key is a prefix of the path, so byte length orders them as
    // character length does.
    std::ptrdiff_t best_specificity = -2;
    for (const auto& grant : perms) {
        const std::string& key = grant.first;
        std::ptrdiff_t specificity;
        if (key == "*") {
            specificity = -1;
        } else if (path.size() >= key.size() && path.compare(0, key.size(), key) == 0 &&
                   (path.size() == key.size() || path[key.size()] == '/')) {
            specificity = static_cast<std::ptrdiff_t>(key.size());
        } else {
            continue;
        }
        if (specificity > best_specificity) {
            best_specificity = specificity;
            best = &grant;
        }
    }
    return best;
}

std::optional<std::string> resolve_level(const Grants& perms, std::string_view path) {
    const auto* best = covering_grant(perms, path);
    if (best == nullptr || best->second == "none") return std::nullopt;
    return best->second;
}

std::optional<std::string> access_level(const Grants& perms, bool is_admin, std::string_view path) {
    if (is_admin) return std::string("rw");
    // Plan keys are canonical relpaths already: no "/" means the top folder
    // is "", a file lying loose in the sync root.
    if (path.find('/') == std::string_view::npos) return std::nullopt;
    return resolve_level(perms, path);
}

namespace detail {

Plan plan_sync_on_threads(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
                          const Grants& perms, bool is_admin, unsigned threads) {
    threads = std::max(threads, 1u);
    const auto paths = paths_to_act_on(prev, local, remote, perms, is_admin, threads);
    // Decided first and written afterwards, so that the plan is allocated
    // once at its final size: growing it step by step cost more in page
    // faults than the decisions themselves.
    std::vector<SliceDecisions> slices(threads);
    run_on_threads(threads, [&](unsigned t) {
        auto [from, to] = slice_of(paths.size(), t, threads);
        decide_slice(paths, from, to, perms, is_admin, slices[t]);
    });
    bool any_upload = false;
    std::unordered_set<Sha256Digest> uploaded;
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    for (const SliceDecisions& slice : slices) {
        any_upload = any_upload || slice.any_upload;
        uploaded.insert(slice.uploaded.begin(), slice.uploaded.end());
        offsets.push_back(total);
        total += slice.decisions.size();
    }
    Plan plan;
    reserve_large(plan, total);
    plan.resize(total);
    run_on_threads(threads, [&](unsigned t) {
        write_actions(paths, slices[t], any_upload, uploaded, plan.data() + offsets[t]);
    });
    return plan;
}

}  // namespace detail

void align_buckets(FileMap& prev, FileMap& local, RemoteMap& remote) {
    if (prev.size() + local.size() + remote.size() < PARALLEL_MIN_PATHS) return;
    const std::size_t buckets = std::max({prev.bucket_count(), local.bucket_count(), remote.bucket_count()});
    // A bucket count the maps chose themselves is one their rehash policy
    // picks again, so every map ends up with exactly this many.
    if (prev.bucket_count() != buckets) prev.rehash(buckets);
    if (local.bucket_count() != buckets) local.rehash(buckets);
    if (remote.bucket_count() != buckets) remote.rehash(buckets);
}

Plan plan_sync(const FileMap& prev, const FileMap& local, const RemoteMap& remote,
               const Grants& perms, bool is_admin) {
    const std::size_t largest = std::max({prev.size(), local.size(), remote.size()});
    return detail::plan_sync_on_threads(prev, local, remote, perms, is_admin, threads_for(largest));
}

}  // namespace lumvale
