// Slows down password guessing at link-device: after FREE_FAILURES failed
// attempts in a row on one account, or from one address, each further
// attempt waits twice as long as the one before (FIRST_WAIT, then 10 s,
// 20 s ... up to MAX_WAIT) and is refused with 429 and Retry-After until then. A success
// clears the account's count; an address's count is forgotten FORGET_AFTER
// seconds after its last failure. Thread-safe; time from the given clock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace lumvale::server {

class LoginThrottle {
  public:
    static constexpr int FREE_FAILURES = 5;
    static constexpr double FIRST_WAIT = 5;
    static constexpr double MAX_WAIT = 300;
    static constexpr double FORGET_AFTER = 3600;

    explicit LoginThrottle(Clock& clock) : clock_(clock) {}

    // Seconds the attempt must still wait, or nothing when it may go ahead.
    std::optional<double> wait_before_attempt(std::string_view account, std::string_view address);
    void record_failure(std::string_view account, std::string_view address);
    void record_success(std::string_view account);

  private:
    struct Failures {
        int count = 0;
        double last = 0;
    };
    using Table = std::map<std::string, Failures, std::less<>>;

    std::optional<double> wait_of(const Table& table, std::string_view key, double now) const;
    void add_failure(Table& table, std::string_view key, double now);

    Clock& clock_;
    std::mutex mutex_;
    Table accounts_;
    Table addresses_;
};

}  // namespace lumvale::server
