// Sorting a million paths, on a few threads: the base records as state.json
// writes them, the paths a plan acts on.
//
// The elements are the caller's: any type with a `key` (std::uint64_t, the
// sort's own use) and a function `path_of(const T&)`, found beside the type,
// giving its path (std::string_view) sorts by path, bytewise, as std::string
// compares.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/map_walk.h"

namespace lumvale {

namespace path_sort_detail {

// Paths ahead of the one keyed are requested early, so their loads overlap.
inline constexpr std::ptrdiff_t KEY_AHEAD = 16;

// Bytes [depth, depth + 8) of the path as a big-endian number, zero-padded,
// so that comparing numbers compares those bytes as unsigned values.
inline std::uint64_t chunk_at(std::string_view path, std::size_t depth) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        std::size_t at = depth + i;
        key = (key << 8) | (at < path.size() ? static_cast<unsigned char>(path[at]) : 0u);
    }
    return key;
}

template <class T>
bool key_less(const T& a, const T& b) {
    return a.key < b.key;
}

template <class T>
void set_chunk_keys(T* first, T* last, std::size_t depth) {
    for (T* p = first; p != last; ++p) {
        if (last - p > KEY_AHEAD) __builtin_prefetch(path_of(p[KEY_AHEAD]).data() + depth);
        p->key = chunk_at(path_of(*p), depth);
    }
}

template <class T>
void sort_by_chunk(T* first, T* last, std::size_t depth) {
    set_chunk_keys(first, last, depth);
    std::sort(first, last, key_less<T>);
}

// Sorts by key on `threads` threads: keys below, equal to and above a
// sampled median are split apart in place, and the two outer parts sorted
// side by side; no buffer, whose fresh pages would cost more than the merge.
template <class T>
void sort_by_key_parallel(T* first, T* last, unsigned threads) {
    const auto n = static_cast<std::size_t>(last - first);
    if (threads < 2 || n < PARALLEL_MIN_PATHS) {
        std::sort(first, last, key_less<T>);
        return;
    }
    constexpr std::size_t SAMPLE = 15;
    std::array<std::uint64_t, SAMPLE> sample{};
    for (std::size_t i = 0; i < SAMPLE; ++i)
        sample[i] = first[n * i / SAMPLE + n / (2 * SAMPLE)].key;
    std::nth_element(sample.begin(), sample.begin() + SAMPLE / 2, sample.end());
    const std::uint64_t pivot = sample[SAMPLE / 2];
    T* equal =
        std::partition(first, last, [&](const T& p) { return p.key < pivot; });
    T* above =
        std::partition(equal, last, [&](const T& p) { return p.key == pivot; });
    const unsigned low_threads = (threads + 1) / 2;
    run_on_threads(2, [&](unsigned t) {
        if (t == 0) {
            sort_by_key_parallel(first, equal, low_threads);
        } else {
            sort_by_key_parallel(above, last, threads - low_threads);
        }
    });
}

// Paths that agree on their first `depth` bytes, in runs of equal keys.
template <class T, class Fn>
void for_each_run(T* first, T* last, Fn&& fn) {
    for (T* run = first; run != last;) {
        T* end = run + 1;
        while (end != last && end->key == run->key) ++end;
        if (end - run > 1) fn(run, end);
        run = end;
    }
}

template <class T>
void sort_paths(T* first, T* last, std::size_t depth);

// Paths that end within these 8 bytes are prefixes of the longer ones (zero
// padding equals their bytes) and come first, shorter first; gives the
// longer ones, which still need ordering by their next 8 bytes.
template <class T>
T* order_ends_of_run(T* run, T* end, std::size_t depth) {
    T* longer =
        std::partition(run, end, [&](const T& p) { return path_of(p).size() <= depth + 8; });
    std::sort(run, longer,
              [](const T& a, const T& b) { return path_of(a).size() < path_of(b).size(); });
    return longer;
}

template <class T>
void sort_run(T* run, T* end, std::size_t depth) {
    T* longer = order_ends_of_run(run, end, depth);
    if (end - longer > 1) sort_paths(longer, end, depth + 8);
}

// Sorts paths that agree on their first `depth` bytes, 8 bytes at a time:
// most comparisons then read a number held in the array instead of chasing
// each path's bytes across the heap, which made a plain sort of a million
// paths with long common prefixes several times slower.
template <class T>
void sort_paths(T* first, T* last, std::size_t depth) {
    sort_by_chunk(first, last, depth);
    for_each_run(first, last, [&](T* run, T* end) { sort_run(run, end, depth); });
}

// sort_paths on `threads` threads: the keys of the next 8 bytes are read and
// sorted on all of them, and the runs of equal bytes are shared out, the
// largest first; a run too large to share is split the same way one level
// deeper.
template <class T>
void sort_paths_parallel(T* first, T* last, std::size_t depth, unsigned threads) {
    const auto n = static_cast<std::size_t>(last - first);
    if (threads < 2 || n < PARALLEL_MIN_PATHS) {
        sort_paths(first, last, depth);
        return;
    }
    run_on_threads(threads, [&](unsigned t) {
        auto [from, to] = slice_of(n, t, threads);
        set_chunk_keys(first + from, first + to, depth);
    });
    sort_by_key_parallel(first, last, threads);
    std::vector<std::pair<T*, T*>> runs;
    for_each_run(first, last, [&](T* run, T* end) {
        if (static_cast<std::size_t>(end - run) > n / threads) {
            T* longer = order_ends_of_run(run, end, depth);
            if (end - longer > 1) sort_paths_parallel(longer, end, depth + 8, threads);
        } else {
            runs.emplace_back(run, end);
        }
    });
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    std::atomic<std::size_t> next{0};
    run_on_threads(threads, [&](unsigned) {
        for (std::size_t i = next++; i < runs.size(); i = next++) {
            sort_run(runs[i].first, runs[i].second, depth);
        }
    });
}

}  // namespace path_sort_detail

// Sorts [first, last) by path on up to `threads` threads.
template <class T>
void sort_by_path(T* first, T* last, unsigned threads) {
    path_sort_detail::sort_paths_parallel(first, last, 0, threads);
}

}  // namespace lumvale
