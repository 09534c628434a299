// The time of day the status card prints ("Last synced 09:05",
// "Will retry · 17:40"), kept apart from the clock so it can be tested.
#pragma once

#include <ctime>
#include <string>

namespace lumvale {

struct TimeOfDay {
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
};

// The local time of day of an epoch time, in this computer's time zone.
TimeOfDay local_time_of_day(std::time_t epoch_seconds);

// Hours and minutes, two digits each: "09:05", "23:59".
std::string hours_minutes(TimeOfDay t);

}  // namespace lumvale
