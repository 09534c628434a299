// What the JSON bodies of the device endpoints say, read into typed
// requests before anything is looked up or stored. Each reader gives its
// request or throws ApiError 4xx with the `detail` the client shows; no
// other failure leaves them.
//
// Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvale::server {

// The body's text as JSON; ApiError 400 "the request body is not valid JSON".
nlohmann::json parse_json_body(std::string_view text);

// POST /api/v1/link-device.
struct LinkRequest {
    std::string email;
    std::string password;
    std::string otp;
    std::string machine_name;
    std::string machine_id;
};
// An object whose fields, when present and not null, are strings (absent
// ones read as "").
LinkRequest parse_link_request(const nlohmann::json& body);

// POST /api/v1/logs: the events of a journal push.
struct EventRecord {
    std::optional<double> ts;
    std::optional<std::string> level;
    std::optional<std::string> message;
    std::optional<std::string> detail;  // as JSON text; none when absent or null
};
// An object holding `events`.
const nlohmann::json& logs_events(const nlohmann::json& body);
// At most `max_events` objects; fields of other types read as absent.
std::vector<EventRecord> parse_events(const nlohmann::json& events, std::size_t max_events);

// POST /api/v1/diagnostics: the fields of a report the server indexes.
struct ReportFields {
    std::optional<std::string> reason;
    std::optional<std::string> role;
    std::optional<std::string> app_version;
    std::optional<std::string> platform;
    bool screenshot = false;  // a non-empty "screenshot" text
};
ReportFields parse_report(const nlohmann::json& body);

// POST /api/v1/update-status: a non-empty `status`.
std::string parse_update_status(const nlohmann::json& body);

}  // namespace lumvale::server
