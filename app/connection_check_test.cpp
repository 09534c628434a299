/*
 * Runs the connection check with a fake clock and with lambdas in place of the ping and the probe,
 * so no network is used. One table covers how the lights are derived, a second walks the busy mark
 * through several rounds, and a third fixes the payload's order. The lambdas record the timeouts
 * they receive, which shows both whether they were called and with what limit.
 */
#include "app/connection_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/errors.h"

using namespace lumvale;

namespace {

// The two middle failures are the kinds that mean the server is down; the last one is not an
// IoError and puts both lights down.
enum class Ping { ok, refused, http_error, unexpected };
enum class Probe { up, down, throws };

}  // namespace

TEST(ConnectionCheck, ServerAndInternetByRecentSuccessPingAndProbe) {
    // Well above zero, because a last success of 0 stands for never.
    constexpr double NOW = 1'700'000'000.0;
    // In the recent-success cases the ping and the probe are set to fail, so two lit lights can
    // come only from the remembered success. In the first case the probe would say down, yet the
    // internet counts as up because the server answered.
    struct Case {
        const char* name;
        double last_ok_age;  // seconds before the check; < 0: never
        Ping ping;
        Probe probe;
        bool pinged;
        bool probed;
        ConnectionResult result;
        double last_ok_after;  // 0: never
    } cases[] = {
        {"first check, server answers", -1, Ping::ok, Probe::down, true, false, {true, true}, NOW},
        {"first check, server refused, internet up", -1, Ping::refused, Probe::up, true, true, {true, false}, 0},
        {"first check, nothing reachable", -1, Ping::refused, Probe::down, true, true, {false, false}, 0},
        {"server answers with an error status", -1, Ping::http_error, Probe::up, true, true, {true, false}, 0},
        {"recent success: no ping, no probe", 10, Ping::refused, Probe::down, false, false, {true, true}, NOW - 10},
        {"just under 45 s: still up", 44.9, Ping::refused, Probe::down, false, false, {true, true}, NOW - 44.9},
        {"45 s old: pinged again", 45, Ping::ok, Probe::down, true, false, {true, true}, NOW},
        {"old success, server now down", 300, Ping::refused, Probe::up, true, true, {true, false}, NOW - 300},
        {"unexpected ping failure: both down", -1, Ping::unexpected, Probe::up, true, false, {false, false}, 0},
        {"probe fails oddly: both down", -1, Ping::refused, Probe::throws, true, true, {false, false}, 0},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<FakeClock>(NOW);
        std::vector<double> ping_timeouts, probe_timeouts;
        ConnectionCheck check(
            [&](double timeout) -> nlohmann::json {
                // Recorded before the switch, so that a ping that throws is counted too.
                ping_timeouts.push_back(timeout);
                switch (c.ping) {
                    case Ping::ok: return {{"username", "a"}};
                    case Ping::refused: throw RequestError("connection refused");
                    case Ping::http_error: throw HttpStatusError(502, "Bad Gateway", "http://x/api/v1/ping", "");
                    case Ping::unexpected: throw std::logic_error("bad configuration");
                }
                // The four cases above all return or throw, so no enumerator gets here; the line
                // only gives the lambda a result on every path.
                return nullptr;
            },
            [&](double timeout) {
                // Recorded first for the same reason as in the ping: one case makes the probe
                // throw.
                probe_timeouts.push_back(timeout);
                if (c.probe == Probe::throws) throw std::runtime_error("no sockets");
                return c.probe == Probe::up;
            },
            clock);
        // A negative age leaves the last success at 0, as in a newly made object.
        if (c.last_ok_age >= 0) {
            // server_ok() stamps the current time, so the clock is set back for the call and then
            // restored. An age of 10 leaves a stamp of NOW - 10.
            clock->set_now(NOW - c.last_ok_age);
            check.server_ok();
            clock->set_now(NOW);
        }
        // run() expects the mark to be taken already. ASSERT ends the test here, because the
        // checks below mean nothing without it.
        ASSERT_TRUE(check.begin()) << c.name;
        EXPECT_TRUE(check.busy()) << c.name;
        EXPECT_EQ(check.run(), c.result) << c.name;
        EXPECT_FALSE(check.busy()) << c.name << ": the running mark must be cleared";
        // An exact list match proves a single call with the 5 s limit, or none at all.
        EXPECT_EQ(ping_timeouts, c.pinged ? std::vector<double>{5.0} : std::vector<double>{}) << c.name;
        EXPECT_EQ(probe_timeouts, c.probed ? std::vector<double>{1.5} : std::vector<double>{}) << c.name;
        // Only a successful ping moves the stamp, and it moves to NOW. A failed ping keeps the old
        // value, so the case aged 300 s still ends with NOW - 300.
        EXPECT_DOUBLE_EQ(check.last_server_ok(), c.last_ok_after) << c.name;
    }
}

// The steps share one object and depend on their order, each starting from the mark the step
// before left behind.
TEST(ConnectionCheck, OneCheckAtATime) {
    auto clock = std::make_shared<FakeClock>();
    // Both calls succeed at once, since only the busy mark matters here and the result of run() is
    // ignored.
    ConnectionCheck check([](double) { return nlohmann::json::object(); }, [](double) { return true; }, clock);
    struct Step {
        const char* name;
        char action;  // 'b' begin, 'r' run, 'c' cancel
        // Read for 'b' steps only; the other actions have no result to compare.
        bool begin_result;
        bool busy_after;
    } steps[] = {
        {"first round starts", 'b', true, true},
        {"second round while running only re-arms", 'b', false, true},
        {"the check ends", 'r', false, false},
        {"the next round starts", 'b', true, true},
        {"a thread that did not start clears the mark", 'c', false, false},
        {"and the round after starts again", 'b', true, true},
    };
    for (const auto& s : steps) {
        if (s.action == 'b') {
            EXPECT_EQ(check.begin(), s.begin_result) << s.name;
        } else if (s.action == 'r') {
            check.run();
        } else {
            check.cancel();
        }
        // Checked after every step, so a refused begin() is also shown to leave the running mark
        // alone.
        EXPECT_EQ(check.busy(), s.busy_after) << s.name;
    }
}

// The middle case tells the two positions apart. Server up with internet down is left out, as
// run() never reports it.
TEST(ConnectionCheck, PayloadIsInternetThenServer) {
    struct Case {
        ConnectionResult r;
        const char* json;
    } cases[] = {
        {{true, true}, "[true,true]"},
        {{true, false}, "[true,false]"},
        {{false, false}, "[false,false]"},
    };
    for (const auto& c : cases) EXPECT_EQ(conn_payload(c.r).dump(), c.json) << c.json;
}
