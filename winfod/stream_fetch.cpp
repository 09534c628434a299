/*
 * Splits a range into chunks, reads each one and hands it on before the next is asked for, so this
 * loop holds one chunk at a time.
 */
#include "winfod/stream_fetch.h"

#include <fmt/printf.h>

#include "base/errors.h"

namespace lumvale::winfod {

std::int64_t stream_fetch(const ReadRangeFn& read_range, const std::string& provider_path, std::int64_t offset,
                          std::int64_t length, const TransferFn& transfer, std::int64_t chunk) {
    std::int64_t total = 0;
    for (const ChunkRange& range : hydration_chunks(offset, length, chunk)) {
        std::string data = read_range(provider_path, range.start, range.size);
        auto got = static_cast<std::int64_t>(data.size());
        // Tested before the transfer. A longer read is refused too, since its surplus bytes would
        // overlap the next chunk.
        if (got != range.size)
            throw IoError(fmt::sprintf("short read hydrating %s at %d (%d != %d)", provider_path, range.start, got,
                                       range.size));
        transfer(range.start, data);
        total += range.size;
    }
    return total;
}

}  // namespace lumvale::winfod
