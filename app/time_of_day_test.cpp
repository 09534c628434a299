#include "app/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace lumvale;

namespace {

// Runs the test body in a given time zone and puts the previous one back.
class InTimeZone {
public:
    explicit InTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~InTimeZone() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    InTimeZone(const InTimeZone&) = delete;
    InTimeZone& operator=(const InTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(HoursMinutes, TwoDigitsEach) {
    struct Case {
        TimeOfDay t;
        const char* text;
    } cases[] = {
        {{0, 0}, "00:00"},
        {{9, 5}, "09:05"},
        {{12, 30}, "12:30"},
        {{23, 59}, "23:59"},
        {{7, 40}, "07:40"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hours_minutes(c.t), c.text) << c.t.hour << ":" << c.t.minute;
    }
}

TEST(LocalTimeOfDay, FollowsThisComputersTimeZone) {
    // 2024-03-01 08:07:59 UTC
    constexpr std::time_t epoch = 1709280479;
    struct Case {
        const char* tz;  // POSIX zone: the offset is west of UTC
        int hour;
        int minute;
    } cases[] = {
        {"UTC0", 8, 7},
        {"IST-5:30", 13, 37},
        {"EST5", 3, 7},
        {"NPT-5:45", 13, 52},
        {"XST11", 21, 7},  // the day before
    };
    for (const auto& c : cases) {
        InTimeZone zone(c.tz);
        const TimeOfDay t = local_time_of_day(epoch);
        EXPECT_EQ(t.hour, c.hour) << c.tz;
        EXPECT_EQ(t.minute, c.minute) << c.tz;
    }
}
