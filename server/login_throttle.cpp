/*
 * Counts failed attempts per account and per address and turns a count into a waiting time. A
 * caller asks wait_before_attempt first and reports the outcome with record_failure or
 * record_success; asking changes no count. The public methods take the mutex, while wait_of and
 * add_failure rely on it being held and get the time passed in, so both tables are judged at one
 * instant.
 */
#include "server/login_throttle.h"

#include <algorithm>
#include <cmath>

namespace lumvale::server {

namespace {

// Entries kept before forgotten ones are swept out; bounds the memory a
// stream of made-up accounts or addresses can take.
constexpr std::size_t SWEEP_ABOVE = 10000;

}  // namespace

std::optional<double> LoginThrottle::wait_of(const Table& table, std::string_view key,
                                             double now) const {
    auto it = table.find(key);
    if (it == table.end() || it->second.count < FREE_FAILURES) return std::nullopt;
    if (now - it->second.last >= FORGET_AFTER) return std::nullopt;
    // Five failures give 5 s, six give 10 s, and eleven would give 320 s but are cut to 300. The
    // exponent stops at 30, which keeps the product small however long the run of failures.
    double wait =
        std::min(MAX_WAIT, std::ldexp(FIRST_WAIT, std::min(it->second.count - FREE_FAILURES, 30)));
    double left = it->second.last + wait - now;
    if (left <= 0) return std::nullopt;
    return left;
}

void LoginThrottle::add_failure(Table& table, std::string_view key, double now) {
    if (table.size() > SWEEP_ABOVE) {
        std::erase_if(table,
                      [now](const auto& entry) { return now - entry.second.last >= FORGET_AFTER; });
    }
    auto it = table.find(key);
    if (it == table.end()) it = table.emplace(std::string(key), Failures{}).first;
    // After an hour without a failure the run starts over, so this one counts as the first.
    if (now - it->second.last >= FORGET_AFTER) it->second.count = 0;
    ++it->second.count;
    it->second.last = now;
}

std::optional<double> LoginThrottle::wait_before_attempt(std::string_view account,
                                                         std::string_view address) {
    std::lock_guard<std::mutex> lock(mutex_);
    double now = clock_.monotonic();
    std::optional<double> by_account = wait_of(accounts_, account, now);
    std::optional<double> by_address = wait_of(addresses_, address, now);
    if (!by_account) return by_address;
    if (!by_address) return by_account;
    return std::max(*by_account, *by_address);
}

void LoginThrottle::record_failure(std::string_view account, std::string_view address) {
    std::lock_guard<std::mutex> lock(mutex_);
    double now = clock_.monotonic();
    add_failure(accounts_, account, now);
    add_failure(addresses_, address, now);
}

void LoginThrottle::record_success(std::string_view account) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased through the iterator, since std::map::erase takes a string_view key only from C++23.
    if (auto it = accounts_.find(account); it != accounts_.end()) accounts_.erase(it);
}

}  // namespace lumvale::server
