/*
 * Gives real time from the standard clocks, and a hand-moved time whose wall, monotonic and slept
 * totals share one mutex.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace lumvale {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Clock& system_clock() {
    // Built on the first call, so code that runs during static initialisation still gets a live
    // object.
    static SystemClock clock;
    return clock;
}

double FakeClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

double FakeClock::monotonic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mono_;
}

void FakeClock::sleep(double seconds) {
    if (seconds <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
    mono_ += seconds;
    slept_ += seconds;
}

// Leaves slept_ alone, so time moved by a test is not counted as waiting done by the code it
// tests.
void FakeClock::advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += seconds;
    mono_ += seconds;
}

// Moves wall time only: a jump, even backwards, leaves monotonic() undisturbed.
void FakeClock::set_now(double epoch_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = epoch_seconds;
}

double FakeClock::slept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
}

}  // namespace lumvale
