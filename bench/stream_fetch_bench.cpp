// Serving a 1 GiB fetch request the way the Windows sync root does: the
// range planned in 1 MiB chunks, each read from an in-memory reader and
// copied into the buffer handed to the platform. Beside it, in the same run:
// a plain memcpy of the same bytes into that buffer (the floor), and the
// same reads and copies written out by hand without the chunk plan and the
// streaming loop. The difference between the last two is the chunking's own
// cost, shown as a share of the plain memcpy (aim: under 1 %). Times are
// the process's processor time, best (or median) of interleaved rounds.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "winfod/stream_fetch.h"

using namespace lumvale;

namespace {

// Processor time of this process for one call: on a shared machine the
// wall clock also counts the time other programs held the processor.
double cpu_seconds(const std::function<void()>& fn) {
    const std::clock_t start = std::clock();
    fn();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
    constexpr std::int64_t GiB = 1LL << 30;
    constexpr std::int64_t MiB = winfod::CHUNK;
    std::string source(static_cast<std::size_t>(GiB), '\0');
    for (std::size_t i = 0; i < source.size(); i += 4096) source[i] = static_cast<char>(i / 4096);
    std::string sink(static_cast<std::size_t>(MiB), '\0');
    volatile char keep = 0;  // so no copy is optimised away

    // The reader both loops call, through the same std::function.
    const winfod::ReadRangeFn read_range = [&](const std::string&, std::int64_t start, std::int64_t length) {
        return source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    };

    auto plain_copy = [&] {
        for (std::int64_t pos = 0; pos < GiB; pos += MiB)
            std::memcpy(sink.data(), source.data() + pos, static_cast<std::size_t>(MiB));
        keep = keep + sink[7];
    };
    auto copies_by_hand = [&] {
        for (std::int64_t pos = 0; pos < GiB; pos += MiB) {
            std::string data = read_range("big.bin", pos, MiB);
            std::memcpy(sink.data(), data.data(), data.size());
        }
        keep = keep + sink[7];
    };
    std::int64_t total = 0;
    auto streamed_fetch = [&] {
        total = winfod::stream_fetch(read_range, "big.bin", 0, GiB, [&](std::int64_t, std::string_view data) {
            std::memcpy(sink.data(), data.data(), data.size());
        });
        keep = keep + sink[7];
    };
    // Interleaved rounds: the machine's other load and the allocator's
    // warm-up hit all three alike. The chunking's cost is the median of the
    // per-round differences between the streamed and the hand-written loop.
    copies_by_hand();
    constexpr int ROUNDS = 21;
    double plain = 1e9, by_hand = 1e9, streamed = 1e9;
    std::vector<double> differences;
    for (int round = 0; round < ROUNDS; ++round) {
        plain = std::min(plain, cpu_seconds(plain_copy));
        const double hand = cpu_seconds(copies_by_hand);
        const double stream = cpu_seconds(streamed_fetch);
        by_hand = std::min(by_hand, hand);
        streamed = std::min(streamed, stream);
        differences.push_back(stream - hand);
    }
    std::sort(differences.begin(), differences.end());
    const double cost = differences[ROUNDS / 2];
    const double plan = bench::best_of(5, [&] { keep = keep + static_cast<char>(winfod::hydration_chunks(0, GiB).size()); });

    const double mb = static_cast<double>(GiB) / 1e6;
    std::printf("stream_fetch: 1 GiB in 1 MiB chunks through an in-memory reader: %.3f s, %.0f MB/s (%lld bytes)\n",
                streamed, mb / streamed, static_cast<long long>(total));
    std::printf("plain memcpy of the same bytes: %.3f s, %.0f MB/s\n", plain, mb / plain);
    std::printf("the same reads and copies without stream_fetch: %.3f s, %.0f MB/s\n", by_hand, mb / by_hand);
    std::printf("chunk plan alone (1,024 ranges): %.1f us\n", plan * 1e6);
    std::printf("chunk plan alone: %.4f %% of the plain memcpy\n", 100.0 * plan / plain);
    std::printf("chunking's own cost (median of %d paired rounds): %+.4f s = %+.2f %% of the plain memcpy "
                "(aim < 1 %%; differences ranged %+.3f..%+.3f s)\n",
                ROUNDS, cost, 100.0 * cost / plain, differences.front(), differences.back());
    return 0;
}
