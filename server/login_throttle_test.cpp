#include "server/login_throttle.h"

#include <gtest/gtest.h>

namespace lumvale::server {
namespace {

TEST(LoginThrottle, WaitsGrowAfterFiveFailuresPerAccountAndPerAddress) {
    FakeClock clock;
    LoginThrottle throttle(clock);
    for (int i = 0; i < LoginThrottle::FREE_FAILURES; ++i) {
        EXPECT_FALSE(throttle.wait_before_attempt("a@x", "10.0.0.1")) << i;
        throttle.record_failure("a@x", "10.0.0.1");
    }
    // The sixth attempt waits 5 s, then each failure doubles the wait.
    struct Step {
        double advance;
        std::optional<double> wait;
    } steps[] = {{0, 5.0}, {2.5, 2.5}, {2.5, std::nullopt}};
    for (const auto& s : steps) {
        clock.advance(s.advance);
        EXPECT_EQ(throttle.wait_before_attempt("a@x", "10.0.0.1"), s.wait) << s.advance;
    }
    throttle.record_failure("a@x", "10.0.0.1");
    EXPECT_EQ(throttle.wait_before_attempt("a@x", "10.0.0.1"), 10.0);
    // The same account from elsewhere, and another account from the same address.
    EXPECT_EQ(throttle.wait_before_attempt("a@x", "10.0.0.2"), 10.0);
    EXPECT_EQ(throttle.wait_before_attempt("b@x", "10.0.0.1"), 10.0);
    EXPECT_FALSE(throttle.wait_before_attempt("b@x", "10.0.0.2"));

    for (int i = 0; i < 20; ++i) throttle.record_failure("a@x", "10.0.0.1");
    EXPECT_EQ(throttle.wait_before_attempt("a@x", "10.0.0.3"), LoginThrottle::MAX_WAIT);

    // A success clears the account, not the address that guessed.
    throttle.record_success("a@x");
    EXPECT_FALSE(throttle.wait_before_attempt("a@x", "10.0.0.3"));
    EXPECT_EQ(throttle.wait_before_attempt("c@x", "10.0.0.1"), LoginThrottle::MAX_WAIT);
    clock.advance(LoginThrottle::FORGET_AFTER);
    EXPECT_FALSE(throttle.wait_before_attempt("c@x", "10.0.0.1"));
    // Forgotten failures start the count again.
    throttle.record_failure("c@x", "10.0.0.1");
    EXPECT_FALSE(throttle.wait_before_attempt("c@x", "10.0.0.1"));
}

}  // namespace
}  // namespace lumvale::server
