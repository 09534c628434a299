#include "engine/console.h"

#include <cstdio>
#include <mutex>

namespace lumvale {

void say(bool quiet, const std::string& line) {
    if (quiet) return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace lumvale
