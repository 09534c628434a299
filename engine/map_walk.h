// Walking the large maps of a pass (a record per file: a million at the top
// end) on a few threads at once.
//
// A walk over such a map waits on memory more than it computes: its nodes
// and path bytes lie scattered over the heap. Walking bucket by bucket, each
// thread its own slice of the buckets, with the next buckets' nodes requested
// ahead, keeps many loads in flight. Callers keep what each thread finds in a
// slot of their own per thread and join the slots once the walk has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace lumvale {

// Walks of fewer entries stay on the calling thread: starting threads would
// cost more than the work they share.
inline constexpr std::size_t PARALLEL_MIN_PATHS = 20000;
inline constexpr unsigned MAX_WALK_THREADS = 4;

// How many threads share a walk over `paths` entries.
inline unsigned threads_for(std::size_t paths) {
    if (paths < PARALLEL_MIN_PATHS) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WALK_THREADS);
}

// Runs fn(0) .. fn(n - 1): fn(0) on the calling thread, the others on threads
// of their own (or on the calling thread when no thread can be started).
// The first error is rethrown once every call has ended.
template <class Fn>
void run_on_threads(unsigned n, const Fn& fn) {
    std::vector<std::exception_ptr> errors(n);
    auto guarded = [&](unsigned t) {
        try {
            fn(t);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<unsigned> inline_calls;
    helpers.reserve(n);
    inline_calls.reserve(n);
    for (unsigned t = 1; t < n; ++t) {
        try {
            helpers.emplace_back(guarded, t);
        } catch (...) {  // no thread to be had: do the work here
            inline_calls.push_back(t);
        }
    }
    guarded(0);
    for (unsigned t : inline_calls) guarded(t);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

// Slice `t` of `n` nearly equal slices of [0, size).
inline std::pair<std::size_t, std::size_t> slice_of(std::size_t size, unsigned t, unsigned n) {
    return {size * t / n, size * (t + 1) / n};
}

// How many buckets ahead of the one walked their nodes are requested.
inline constexpr std::size_t BUCKET_AHEAD = 8;

template <class Map>
void prefetch_first_entry(const Map& map, std::size_t b) {
    if (auto it = map.begin(b); it != map.end(b)) __builtin_prefetch(&*it);
}

template <class Map>
void prefetch_paths(const Map& map, std::size_t b) {
    for (auto it = map.begin(b), end = map.end(b); it != end; ++it) __builtin_prefetch(it->first.data());
}

// Calls fn on every entry in buckets [first, last) of the map, bucket by
// bucket. Walking the buckets lets the loads of different buckets overlap;
// walking the map's one linked list waits for every node in turn, about four
// times slower on large maps.
template <class Map, class Fn>
void for_each_entry(const Map& map, std::size_t first, std::size_t last, Fn&& fn) {
    for (std::size_t b = first; b < last; ++b) {
        if (b + 2 * BUCKET_AHEAD < last) prefetch_first_entry(map, b + 2 * BUCKET_AHEAD);
        if (b + BUCKET_AHEAD < last) prefetch_paths(map, b + BUCKET_AHEAD);
        for (auto it = map.begin(b), end = map.end(b); it != end; ++it) fn(*it);
    }
}

// Calls fn(t, entry) on every entry of the map, on threads_for(map.size())
// threads, each walking its own slice of the buckets; `t` names the thread
// (0 .. the returned count - 1), for the caller's slot of results. Returns
// the number of threads, once every call has ended; the first error is
// rethrown. fn may read anything that no thread writes meanwhile.
template <class Map, class Fn>
unsigned walk_in_parallel(const Map& map, const Fn& fn) {
    const unsigned threads = threads_for(map.size());
    const std::size_t buckets = map.bucket_count();
    run_on_threads(threads, [&](unsigned t) {
        auto [from, to] = slice_of(buckets, t, threads);
        for_each_entry(map, from, to, [&](const typename Map::value_type& entry) { fn(t, entry); });
    });
    return threads;
}

// What one thread of a walk keeps, on a cache line of its own: threads
// writing neighbouring slots would otherwise take the line from each other
// at every write.
template <class T>
struct alignas(64) ThreadSlot {
    T value{};
};

// One slot per thread that may share a walk of the map: what walk_in_parallel
// hands to thread `t` goes into slot `t`.
template <class T, class Map>
std::vector<ThreadSlot<T>> slots_for(const Map& map) {
    return std::vector<ThreadSlot<T>>(threads_for(map.size()));
}

// What fn finds in the map's entries, gathered from every thread of a
// walk_in_parallel into one list, in no particular order: fn(entry, found)
// appends to `found`, a list of the calling thread's own. For walks that
// find few things among many entries.
template <class T, class Map, class Fn>
std::vector<T> gather_in_parallel(const Map& map, const Fn& fn) {
    auto shares = slots_for<std::vector<T>>(map);
    walk_in_parallel(map, [&](unsigned t, const typename Map::value_type& entry) { fn(entry, shares[t].value); });
    std::vector<T> found = std::move(shares[0].value);
    for (std::size_t t = 1; t < shares.size(); ++t) {
        found.insert(found.end(), std::make_move_iterator(shares[t].value.begin()),
                     std::make_move_iterator(shares[t].value.end()));
    }
    return found;
}

}  // namespace lumvale
