/*
 * Compares whole chunk plans with hand-written ones, then checks which arguments are refused and
 * with what text.
 */
#include "winfod/hydration_chunks.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumvale::winfod {
namespace {

// Written out apart from CHUNK, so changing that default makes the rows built on MiB fail.
constexpr std::int64_t MiB = 1048576;

// The rows sit on the edges: nothing to read, exactly one chunk, one byte more, and an unaligned
// start. Chunks count from the offset, not from multiples of the chunk size, so offset 3 gives a
// second range at MiB + 3. The 5 GiB offset would not fit in 32 bits.
TEST(HydrationChunks, CoverTheRangeExactlyInChunks) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::int64_t chunk;
        std::vector<ChunkRange> expected;
    } cases[] = {
        {"length 0", 0, 0, CHUNK, {}},
        {"length 0 at an offset", 5 * MiB, 0, CHUNK, {}},
        {"one byte", 0, 1, CHUNK, {{0, 1}}},
        {"one byte at an offset", 7, 1, CHUNK, {{7, 1}}},
        {"one chunk", 0, MiB, CHUNK, {{0, MiB}}},
        {"one chunk plus one", 0, MiB + 1, CHUNK, {{0, MiB}, {MiB, 1}}},
        {"one chunk plus one at an offset", 3, MiB + 1, CHUNK, {{3, MiB}, {MiB + 3, 1}}},
        {"2.5 MiB", 0, 5 * MiB / 2, CHUNK, {{0, MiB}, {MiB, MiB}, {2 * MiB, MiB / 2}}},
        {"the last byte of a 10 MiB file", 10 * MiB - 1, 1, CHUNK, {{10 * MiB - 1, 1}}},
        {"the last chunk and a half of a file", 10 * MiB - MiB * 3 / 2, MiB * 3 / 2, CHUNK,
         {{10 * MiB - MiB * 3 / 2, MiB}, {10 * MiB - MiB / 2, MiB / 2}}},
        {"small chunks", 10, 7, 3, {{10, 3}, {13, 3}, {16, 1}}},
        {"beyond 4 GiB", 5LL << 30, MiB, CHUNK, {{5LL << 30, MiB}}},
    };
    for (const auto& c : cases) EXPECT_EQ(hydration_chunks(c.offset, c.length, c.chunk), c.expected) << c.name;
}

TEST(HydrationChunks, RefuseNegativeRangesAndEmptyChunks) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::int64_t chunk;
    } cases[] = {
        {"negative offset", -1, 10, CHUNK},
        {"negative length", 0, -1, CHUNK},
        {"chunk 0", 0, 10, 0},
    };
    for (const auto& c : cases) EXPECT_THROW(hydration_chunks(c.offset, c.length, c.chunk), std::invalid_argument) << c.name;
    // EXPECT_THROW checks only the exception type, so the message needs a catch of its own. FAIL
    // covers the call returning normally.
    try {
        hydration_chunks(-1, 1);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "offset/length must be non-negative");
    }
}

}  // namespace
}  // namespace lumvale::winfod
