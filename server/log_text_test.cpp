/*
 * Checks the escaping of log text, first on log_text alone and then through the account service.
 * The second test links devices with control characters in the fields and collects the messages
 * with a Capture handler added to the global log, which shows that the service's own messages are
 * escaped.
 */
#include "server/log_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "diag/log.h"
#include "server/api_error.h"
#include "server/services.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

// Two inputs depend on how C++ reads literals. The C1 case is split in two, as the hex escape
// would otherwise take in the 31, and the nul case gives its length, as the string would otherwise
// stop at the nul.
TEST(LogText, ControlCharactersCannotForgeLinesOrSteerTheTerminal) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"alice@example.test", "alice@example.test"},
        {"a\nINFO  accounts: linked device 1", "a\\nINFO  accounts: linked device 1"},
        {"x\r\ny", "x\\r\\ny"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"tab\there\x7f", "tab\\there\\x7f"},
        {"fake\\nescape", "fake\\\\nescape"},
        {"\xc2\x9b" "31m", "\\x9b31m"},                      // C1 CSI
        {"Caf\xc3\xa9 \xc2\xa0", "Caf\xc3\xa9 \xc2\xa0"},  // printable UTF-8 kept
        {std::string("nul\0in", 6), "nul\\x00in"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_text(c.in), c.out) << c.in;
}

class Capture : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(record.message);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
};

// The fields a client chooses reach the log as one line each.
TEST(LogText, LinkAttemptsLogWhatTheClientSentOnOneLine) {
    TestDir dir;
    FakeClock clock;
    Services services(dir.path() / "data", clock);
    services.accounts.create_user({"alice@x.test", "pw", "Alice", false, 0, ""});
    auto capture = std::make_shared<Capture>();
    log.add_handler(capture);
    EXPECT_THROW(services.accounts.link("alice@x.test\nWARNING  forged\x1b[2J", "wrong", "", "pc", "m-1"), ApiError);
    services.accounts.link("alice@x.test", "pw", "", "desk\nERROR  forged", "m-1");
    // Removed before the messages are read, as the loop below does so without the lock.
    log.remove_handler(capture);

    std::vector<std::string> expected = {
        "accounts: refused a link for alice@x.test\\nWARNING  forged\\x1b[2J (wrong e-mail or password)",
        "accounts: linked device 1 (desk\\nERROR  forged) for alice@x.test",
    };
    // Other messages may reach the handler too; rfind at position 0 is a prefix test.
    std::vector<std::string> seen;
    for (const auto& m : capture->messages) {
        if (m.rfind("accounts: refused", 0) == 0 || m.rfind("accounts: linked", 0) == 0) seen.push_back(m);
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace lumvale::server
