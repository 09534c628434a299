#include "app/time_of_day.h"

#include <fmt/format.h>

namespace lumvale {

TimeOfDay local_time_of_day(std::time_t epoch_seconds) {
    std::tm local{};
    localtime_r(&epoch_seconds, &local);
    return {local.tm_hour, local.tm_min};
}

std::string hours_minutes(TimeOfDay t) { return fmt::format("{:02d}:{:02d}", t.hour, t.minute); }

}  // namespace lumvale
