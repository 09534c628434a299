/*
 * Runs stream_fetch against a file held in memory and records what reaches the transfer function.
 * The tests cover the cut into chunks, the stop at a read of the wrong length, and exceptions from
 * either callback. A chunk size of 1000 bytes on a 2500-byte file keeps the expected offsets easy
 * to work out by hand.
 */
#include "winfod/stream_fetch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/errors.h"

namespace lumvale::winfod {
namespace {

// A file's bytes served from memory, with an optional fault on one read.
struct MemoryFile {
    // The order of the fields matters: the tests fill bytes, short_on_read and long_on_read by
    // position. A fault index of -1 never matches, as reads are counted from 0.
    std::string bytes;
    int short_on_read = -1;  // this read (0-based) returns one byte too few
    int long_on_read = -1;   // this read returns one byte too many
    int reads = 0;

    ReadRangeFn reader() {
        // The reader captures this, so the MemoryFile has to outlive it and stay at the same
        // address.
        return [this](const std::string&, std::int64_t start, std::int64_t length) {
            // Counted before a fault is applied, so the faulty read is part of the total as well.
            int n = reads++;
            std::string out = bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
            if (n == short_on_read) out.pop_back();
            if (n == long_on_read) out.push_back('!');
            return out;
        };
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The letters repeat every 23 bytes, which does not divide 1000: byte 0 is 'a' and byte 1000
    // is 'l' (1000 % 23 = 11). Two chunks that changed places would therefore show up in the
    // received text.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Chunks are counted from the requested offset, not from multiples of the chunk size. 1002 bytes
// from 999 make two transfers, 1000 bytes at 999 and 2 bytes at 1999; cutting at multiples of 1000
// would make three.
TEST(StreamFetch, TransfersEveryChunkInOrder) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::size_t transfers;
    } cases[] = {
        {"nothing", 0, 0, 0},
        {"whole file in three chunks", 0, 2500, 3},
        {"from the middle", 999, 1002, 2},
        {"the last byte", 2499, 1, 1},
    };
    for (const auto& c : cases) {
        MemoryFile file{pattern(2500)};
        std::string received;
        std::vector<std::int64_t> starts;
        std::int64_t total = stream_fetch(file.reader(), "Docs/a.bin", c.offset, c.length,
                                          [&](std::int64_t start, std::string_view data) {
                                              starts.push_back(start);
                                              received.append(data);
                                          },
                                          1000);
        EXPECT_EQ(total, c.length) << c.name;
        EXPECT_EQ(received, file.bytes.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.length)))
            << c.name;
        EXPECT_EQ(starts.size(), c.transfers) << c.name;
        // A request for 0 bytes makes no transfer, and front() on an empty vector is undefined.
        if (!starts.empty()) {
            EXPECT_EQ(starts.front(), c.offset) << c.name;
        }
    }
}

TEST(StreamFetch, AWrongLengthStopsBeforeThatChunk) {
    struct Case {
        const char* name;
        int short_read;
        int long_read;
        const char* message;
    } cases[] = {
        {"one byte too few in the second chunk", 1, -1, "short read hydrating Docs/a.bin at 1000 (999 != 1000)"},
        {"one byte too many in the second chunk", -1, 1, "short read hydrating Docs/a.bin at 1000 (1001 != 1000)"},
    };
    for (const auto& c : cases) {
        MemoryFile file{pattern(2500), c.short_read, c.long_read};
        std::vector<std::pair<std::int64_t, std::size_t>> sent;
        try {
            stream_fetch(file.reader(), "Docs/a.bin", 0, 2500,
                         [&](std::int64_t start, std::string_view data) { sent.emplace_back(start, data.size()); },
                         1000);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IoError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // Only the chunk at 0 was handed on; the faulty one at 1000 was read but held back.
        EXPECT_EQ(sent[0], std::make_pair(std::int64_t{0}, std::size_t{1000})) << c.name;
        EXPECT_EQ(file.reads, 2) << c.name << ": no read after the failing one";
    }
}

TEST(StreamFetch, FailuresOfTheReaderAndTheTransferPassThrough) {
    int transfers = 0;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit ReadRangeFn.
    auto failing_reader = [](const std::string&, std::int64_t, std::int64_t) -> std::string {
        throw RequestError("server unreachable");
    };
    EXPECT_THROW(stream_fetch(failing_reader, "a", 0, 10, [&](std::int64_t, std::string_view) { ++transfers; }),
                 RequestError);
    EXPECT_EQ(transfers, 0);

    MemoryFile file{pattern(10)};
    EXPECT_THROW(stream_fetch(file.reader(), "a", 0, 10,
                              [](std::int64_t, std::string_view) { throw IoError("platform refused"); }),
                 IoError);
}

}  // namespace
}  // namespace lumvale::winfod
