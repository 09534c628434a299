// Serving one fetch request: the requested range read chunk by chunk and
// each chunk handed on as soon as it arrived. Every chunk must come back
// whole; the file's hash is not checked on this path (the platform gets the
// bytes as the server sends them).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "winfod/hydration_chunks.h"

namespace lumvale::winfod {

// (provider path, start, length) -> the bytes read.
using ReadRangeFn = std::function<std::string(const std::string& path, std::int64_t start, std::int64_t length)>;
// (start, bytes) for each chunk, in order.
using TransferFn = std::function<void(std::int64_t start, std::string_view data)>;

// The total transferred. IoError "short read hydrating <path> at <start>
// (<got> != <asked>)" when a read returns another length; that chunk and
// the ones after it are not transferred. Failures of `read_range` and
// `transfer` pass through.
std::int64_t stream_fetch(const ReadRangeFn& read_range, const std::string& provider_path, std::int64_t offset,
                          std::int64_t length, const TransferFn& transfer, std::int64_t chunk = CHUNK);

}  // namespace lumvale::winfod
