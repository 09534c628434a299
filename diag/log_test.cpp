/*
 * Drives Logger through its public calls and checks what reaches a handler. Most tests attach a
 * Capture, log something, then read back the LogRecord copies it stored, so they see the message,
 * level and trace after formatting and escaping. Throwing stands in for a handler that breaks. The
 * last two tests need no handler: they check the level names and the two static texts made from
 * the exception being handled.
 */
#include "diag/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

using namespace lumvale;

namespace {
struct Capture : LogHandler {
    // Filled by emit() on the logging thread. It has no lock of its own, so the threaded test also
    // depends on Logger passing records on one at a time.
    std::vector<LogRecord> records;
    void emit(const LogRecord& r) override { records.push_back(r); }
};
struct Throwing : LogHandler {
    void emit(const LogRecord&) override { throw std::runtime_error("disk gone"); }
};
}  // namespace

TEST(Logger, FormatsPrintfStyleAndFiltersByHandlerLevel) {
    Logger l;
    auto cap = std::make_shared<Capture>();
    // The level sits on the handler, not the logger: the debug line is dropped here, leaving two
    // records from three calls.
    cap->level = LogLevel::Info;
    l.add_handler(cap);
    l.debug("hidden %d", 1);
    l.info("sync: start  (root=%s, known files=%d)", std::string("/r"), 3);
    l.warning("rate %.1f", 2.25);
    ASSERT_EQ(cap->records.size(), 2u);
    EXPECT_EQ(cap->records[0].message, "sync: start  (root=/r, known files=3)");
    // 2.25 is exact in binary, so one decimal is a tie and rounds to the even digit, 2.2 rather
    // than 2.3.
    EXPECT_EQ(cap->records[1].message, "rate 2.2");
    EXPECT_EQ(cap->records[1].level, LogLevel::Warning);
}

TEST(Logger, BadFormatAndFailingHandlerNeverReachTheCaller) {
    Logger l;
    auto cap = std::make_shared<Capture>();
    // Added ahead of the capture, so the record counted below shows that one handler's exception
    // does not keep the record from the next.
    l.add_handler(std::make_shared<Throwing>());
    l.add_handler(cap);
    EXPECT_NO_THROW(l.info("count %d", std::string("not a number")));
    ASSERT_EQ(cap->records.size(), 1u);
    // When the arguments do not fit the format, the raw format text must still be in the message,
    // so the entry can be traced to its call.
    EXPECT_NE(cap->records[0].message.find("count %d"), std::string::npos);
}

TEST(Logger, ExceptionAttachesTheFailure) {
    Logger l;
    auto cap = std::make_shared<Capture>();
    l.add_handler(cap);
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // Must be called inside the catch block, since the trace is taken from the exception in
        // flight.
        l.exception("update: failed");
    }
    ASSERT_EQ(cap->records.size(), 1u);
    EXPECT_EQ(cap->records[0].level, LogLevel::Error);
    EXPECT_EQ(cap->records[0].trace, "std::runtime_error: boom");
}

TEST(Logger, ServerTextCannotForgeLines) {
    Logger l;
    auto cap = std::make_shared<Capture>();
    l.add_handler(cap);
    // Holds an escape sequence, a line break followed by what looks like a log entry, and a
    // harmless non-ASCII character. The first two must come out as visible escapes, the last
    // unchanged, in both message and trace.
    const std::string name = "evil\x1b[2J\nINFO     sync: done \u2713";
    try {
        throw std::runtime_error("no such file " + name);
    } catch (...) {
        l.exception("download: %s", name);
    }
    ASSERT_EQ(cap->records.size(), 1u);
    EXPECT_EQ(cap->records[0].message, "download: evil\\x1b[2J\\nINFO     sync: done \u2713");
    EXPECT_EQ(cap->records[0].trace, "std::runtime_error: no such file evil\\x1b[2J\\nINFO     sync: done \u2713");
}

TEST(Logger, ConcurrentWritersDeliverEveryRecord) {
    Logger l;
    auto cap = std::make_shared<Capture>();
    l.add_handler(cap);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&l, t] {
            for (int i = 0; i < 250; ++i) l.info("t%d i%d", t, i);
        });
    // Joining first makes the count final: 4 threads times 250 lines is 1000.
    for (auto& t : ts) t.join();
    EXPECT_EQ(cap->records.size(), 1000u);
}

TEST(LevelNames, ParseAndName) {
    EXPECT_STREQ(level_name(LogLevel::Warning), "WARNING");
    EXPECT_EQ(parse_level("debug", LogLevel::Error), LogLevel::Debug);
    // An unknown name gives the fallback passed as second argument.
    EXPECT_EQ(parse_level("nonsense", LogLevel::Error), LogLevel::Error);
}

// The failure as the log keeps it (with its type) and as a person reads it.
TEST(Logger, CurrentFailureForTheLogAndForPeople) {
    // With no exception being handled, both texts are empty.
    EXPECT_EQ(Logger::current_failure_text(), "");
    EXPECT_EQ(Logger::current_failure_message(), "");
    struct Case {
        std::function<void()> fail;
        std::string text, message;
    } cases[] = {
        {[] { throw std::runtime_error("no display"); }, "std::runtime_error: no display", "no display"},
        {[] { throw std::invalid_argument("bad\nline"); }, "std::invalid_argument: bad\\nline", "bad\\nline"},
        {[] { throw 42; }, "int", "an unknown failure"},
    };
    for (const auto& c : cases) {
        try {
            c.fail();
        } catch (...) {
            EXPECT_EQ(Logger::current_failure_text(), c.text);
            EXPECT_EQ(Logger::current_failure_message(), c.message) << c.text;
        }
    }
}
