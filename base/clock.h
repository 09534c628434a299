// Time as the logic sees it. Everything that depends on time (limiter,
// meter, retry windows, heartbeats, journal ages, countdowns) takes a Clock,
// so its tests move a FakeClock instead of sleeping.
#pragma once

#include <mutex>

namespace lumvale {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time, epoch seconds.
    virtual double now() const = 0;
    // Seconds from an arbitrary start that never goes backwards.
    virtual double monotonic() const = 0;
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
    void sleep(double seconds) override;
};

// The process's real clock.
Clock& system_clock();

// A clock that moves only when told; sleep() advances it at once. Thread-safe.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 1'700'000'000.0) : now_(start), mono_(1000.0) {}
    double now() const override;
    double monotonic() const override;
    void sleep(double seconds) override;
    void advance(double seconds);
    void set_now(double epoch_seconds);
    // Total seconds slept through sleep(), for assertions on waits.
    double slept() const;

private:
    mutable std::mutex mutex_;
    double now_;
    double mono_;
    double slept_ = 0;
};

}  // namespace lumvale
