/*
 * Checks how JSON request bodies become typed requests and how bad ones are refused. The first
 * test runs a table of reader calls through refusal, which turns a thrown ApiError into a status
 * and detail, so accepted and refused bodies are compared in the same way. The second reads
 * accepted bodies and looks at their fields, including ones whose values have an unexpected type.
 * The readers are called directly on JSON values or text, so no server has to run.
 */
#include "server/request_bodies.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/api_error.h"

namespace lumvale::server {
namespace {

using nlohmann::json;

// The status and detail a reader refuses with; 0 and "" when it reads.
std::pair<int, std::string> refusal(const std::function<void()>& read) {
    // Only ApiError is caught. Another exception, such as a type error from the JSON library,
    // escapes and fails the test instead of passing for a refusal.
    try {
        read();
        return {0, ""};
    } catch (const ApiError& e) {
        return {e.status(), e.what()};
    }
}

TEST(RequestBodies, RefusalsAre400WithTheirDetail) {
    // Each call sits in a closure so that it runs inside refusal and not while the table is built.
    // A braced list of string-keyed pairs becomes a JSON object, which is how the "events not a
    // list" row gets its non-list.
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string detail;  // "" when the body reads
    } cases[] = {
        {"not JSON", [] { parse_json_body("{\"email\": "); }, "the request body is not valid JSON"},
        {"JSON", [] { parse_json_body(R"({"email": "a@b"})"); }, ""},
        {"link not an object", [] { parse_link_request(json::array()); }, "the link request must be a JSON object"},
        {"link password a number", [] { parse_link_request({{"email", "a@b"}, {"password", 5}}); },
         "password must be a string"},
        {"link nulls read as empty", [] { parse_link_request({{"email", "a@b"}, {"otp", nullptr}}); }, ""},
        {"logs without events", [] { logs_events({{"event", json::array()}}); },
         "the body must hold a list `events`"},
        {"logs not an object", [] { logs_events(json::array()); }, "the body must hold a list `events`"},
        {"events not a list", [] { parse_events({{"ts", 1}}, 10); }, "events must be a list"},
        {"too many events", [] { parse_events(json::array({json::object(), json::object()}), 1); },
         "at most 1 events per upload"},
        {"an event not an object", [] { parse_events(json::array({json::object(), 3}), 10); },
         "every event must be an object"},
        {"report not an object", [] { parse_report("text"); }, "a diagnostic report must be a JSON object"},
        {"status missing", [] { parse_update_status(json::object()); }, "status is required"},
        {"status not text", [] { parse_update_status({{"status", 1}}); }, "status must be a string"},
        {"status not an object", [] { parse_update_status(json::array()); },
         "the body must be a JSON object with `status`"},
    };
    for (const auto& c : cases) {
        const auto [status, detail] = refusal(c.read);
        // The expected status is derived from the detail, so a row cannot describe a refusal other
        // than 400.
        EXPECT_EQ(status, c.detail.empty() ? 0 : 400) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
    }
}

TEST(RequestBodies, ReadTheTypedRequests) {
    const LinkRequest link = parse_link_request(
        {{"email", "ana@example.com"}, {"password", "pw"}, {"machine_name", "laptop"}, {"machine_id", "m1"}});
    EXPECT_EQ(link.email, "ana@example.com");
    EXPECT_EQ(link.password, "pw");
    // The body has no otp, and the field reads as empty text.
    EXPECT_EQ(link.otp, "");
    EXPECT_EQ(link.machine_name, "laptop");
    EXPECT_EQ(link.machine_id, "m1");

    // The second event has a text ts, a number as level and a null detail. Each reads as absent
    // and the event is still kept, hence the size of 2.
    const auto events = parse_events(
        json::array({{{"ts", 1.5}, {"level", "INFO"}, {"message", "m"}, {"detail", {{"n", 1}}}},
                     {{"ts", "x"}, {"level", 7}, {"detail", nullptr}}}),
        10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ts, 1.5);
    EXPECT_EQ(events[0].level, "INFO");
    EXPECT_EQ(events[0].message, "m");
    // The detail object is held as compact JSON text, not as a parsed value.
    EXPECT_EQ(events[0].detail, R"({"n":1})");
    EXPECT_FALSE(events[1].ts);
    EXPECT_FALSE(events[1].level);
    EXPECT_FALSE(events[1].detail);

    const ReportFields report = parse_report({{"reason", "req:disk"}, {"role", 3}, {"screenshot", "iVBO"}});
    EXPECT_EQ(report.reason, "req:disk");
    // A role of the wrong type is dropped, while a password of the wrong type refuses the whole
    // link request.
    EXPECT_FALSE(report.role);
    EXPECT_TRUE(report.screenshot);
    // An empty screenshot text counts as no screenshot.
    EXPECT_FALSE(parse_report({{"screenshot", ""}}).screenshot);

    EXPECT_EQ(parse_update_status({{"status", "done"}}), "done");
}

}  // namespace
}  // namespace lumvale::server
