// The one progress line a pass shows on a terminal while it transfers:
//
//   "  12/340 files, 1.2 MB of 80 MB, 3.4 MB/s"
//
// ProgressTally counts the executor's progress events (executor.h): the
// "plan" event gives the actions and the sizes of the files they move, each
// "done" event one finished action. progress_line formats the count.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace lumvale {

struct ProgressCount {
    std::int64_t files_done = 0;
    std::int64_t files_total = 0;
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;
};

class ProgressTally {
public:
    // Takes one event; events of other phases, and malformed ones, change
    // nothing.
    void add(const nlohmann::json& event);
    const ProgressCount& count() const { return count_; }

private:
    ProgressCount count_;
    std::map<std::string, std::int64_t> sizes_;  // path -> bytes its action moves
};

// "1023 B", "1.2 KB", "80 MB", "3.4 GB": powers of 1000; one decimal below
// 10 of a unit, none from 10 up.
std::string byte_amount(double bytes);

// "  n/m files", then ", x of y" when the plan moves any bytes, then ", r/s"
// once bytes are done and time has passed (`seconds` since the plan).
std::string progress_line(const ProgressCount& count, double seconds);

}  // namespace lumvale
