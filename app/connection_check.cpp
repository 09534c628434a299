/*
 * Works out the two connection lights from the last server success, a ping and an internet probe,
 * in that order and only as far as needed. A caller takes the busy mark with begin(), and run() or
 * cancel() gives it back.
 */
#include "app/connection_check.h"

#include "base/errors.h"
#include "diag/log.h"

namespace lumvale {

nlohmann::json conn_payload(const ConnectionResult& result) {
    return nlohmann::json::array({result.internet, result.server});
}

ConnectionCheck::ConnectionCheck(std::function<nlohmann::json(double)> ping, std::function<bool(double)> probe,
                                 std::shared_ptr<Clock> clock)
    : ping_(std::move(ping)), probe_(std::move(probe)), clock_(std::move(clock)) {}

bool ConnectionCheck::begin() {
    bool expected = false;
    // The exchange is one atomic step, so of two callers arriving together only one gets true.
    return busy_.compare_exchange_strong(expected, true);
}

void ConnectionCheck::cancel() { busy_.store(false); }

void ConnectionCheck::server_ok() { last_server_ok_.store(clock_->now()); }

ConnectionResult ConnectionCheck::run() {
    ConnectionResult result;
    try {
        // Taken before the ping, so freshness counts from its start: after a ping of 4 s, 41 s
        // remain.
        const double started = clock_->now();
        const double last = last_server_ok_.load();
        if (last > 0 && started - last < SERVER_OK_FRESH) {
            result.server = true;
        } else {
            try {
                ping_(CONN_PING_TIMEOUT);
                result.server = true;
                last_server_ok_.store(started);
            } catch (const IoError&) {
                result.server = false;
            }
        }
        // A server that is up implies a working internet, and the short circuit then skips the
        // probe.
        result.internet = result.server || probe_(CONN_PROBE_TIMEOUT);
    } catch (const std::exception& e) {
        log.warning("connection check failed: %s", e.what());
        result = {};
    } catch (...) {
        log.warning("connection check failed: %s", "an unknown failure");
        result = {};
    }
    // Reached after every outcome, since both handlers above swallow the failure; a mark left set
    // would block all later checks.
    busy_.store(false);
    return result;
}

}  // namespace lumvale
