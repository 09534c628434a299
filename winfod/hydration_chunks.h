// The chunk plan of one fetch request: consecutive ranges that cover the
// requested bytes exactly, none longer than a chunk, so a request of any
// size is served with at most one chunk in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace lumvale::winfod {

// Largest single ranged read and transfer while serving a request (1 MiB).
inline constexpr std::int64_t CHUNK = 1048576;

struct ChunkRange {
    std::int64_t start = 0;
    std::int64_t size = 0;
    bool operator==(const ChunkRange&) const = default;
};

// Ranges covering [offset, offset + length) in ascending order, each at
// most `chunk` long; none for length 0. std::invalid_argument "offset/length
// must be non-negative", or for a chunk below 1.
std::vector<ChunkRange> hydration_chunks(std::int64_t offset, std::int64_t length, std::int64_t chunk = CHUNK);

}  // namespace lumvale::winfod
