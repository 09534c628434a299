/*
 * Splits a byte range into ascending chunks, where only the last may be shorter.
 */
#include "winfod/hydration_chunks.h"

#include <algorithm>
#include <stdexcept>

namespace lumvale::winfod {

std::vector<ChunkRange> hydration_chunks(std::int64_t offset, std::int64_t length, std::int64_t chunk) {
    if (offset < 0 || length < 0) throw std::invalid_argument("offset/length must be non-negative");
    if (chunk < 1) throw std::invalid_argument("chunk must be positive");
    std::vector<ChunkRange> plan;
    // Rounds the division up: length 7 with chunk 3 reserves 2 + 1 = 3 entries.
    plan.reserve(static_cast<std::size_t>(length / chunk + (length % chunk ? 1 : 0)));
    const std::int64_t end = offset + length;
    for (std::int64_t pos = offset; pos < end;) {
        // With offset 10, the third range is min(3, 17 - 16) = 1.
        std::int64_t size = std::min(chunk, end - pos);
        plan.push_back({pos, size});
        pos += size;
    }
    return plan;
}

}  // namespace lumvale::winfod
