#include "engine/console.h"

#include <cstdio>
#include <mutex>

#include "base/quote.h"

namespace lumvale {

void say(bool quiet, const std::string& line) {
    if (quiet) return;
    // Lines carry names and texts from the server: one line stays one line.
    const std::string shown = escape_controls(line);
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace lumvale
