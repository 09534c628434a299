// The connection check behind the footer's lights: is the sync server up,
// and is the internet? A server that answered less than 45 s ago is not
// pinged again; the internet probe runs only when the server is not up, so
// a healthy server costs no extra calls.
//
// Threading: begin() on the UI thread, run() on a background thread, and
// server_ok() from any thread (the storage refresh tells it). The busy mark
// and the last success are single values whose last write wins.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace lumvale {

inline constexpr double SERVER_OK_FRESH = 45;    // seconds a success keeps the server "up"
inline constexpr double CONN_PING_TIMEOUT = 5;   // seconds
inline constexpr double CONN_PROBE_TIMEOUT = 1.5;  // seconds

struct ConnectionResult {
    bool internet = false;
    bool server = false;

    bool operator==(const ConnectionResult&) const = default;
};

// The `conn` message's payload: [internet, server].
nlohmann::json conn_payload(const ConnectionResult& result);

class ConnectionCheck {
public:
    // `ping(timeout)` throws when the server does not answer; an IoError
    // (RequestError, HttpStatusError...) means the server is down, any other
    // failure is unexpected and puts both lights down. `probe(timeout)` is
    // the internet probe (internet_up).
    ConnectionCheck(std::function<nlohmann::json(double timeout)> ping, std::function<bool(double timeout)> probe,
                    std::shared_ptr<Clock> clock);

    // Marks a check as running; false (nothing marked) while one still runs,
    // so this round only re-arms.
    bool begin();
    // Clears the running mark without a check (the thread could not start).
    void cancel();
    // The check itself, after begin(): clears the running mark when done.
    // Never throws.
    ConnectionResult run();

    bool busy() const { return busy_.load(); }
    // A request to the server succeeded now.
    void server_ok();
    // Epoch seconds of the last success; 0 before one.
    double last_server_ok() const { return last_server_ok_.load(); }

private:
    std::function<nlohmann::json(double)> ping_;
    std::function<bool(double)> probe_;
    std::shared_ptr<Clock> clock_;
    std::atomic<bool> busy_{false};
    std::atomic<double> last_server_ok_{0};
};

}  // namespace lumvale
