/*
 * Turns JSON request bodies into typed values, refusing a wrong overall shape with a 400. Two
 * helpers set how strict a field is: one rejects a value that is not a string, the other treats it
 * as absent. Link requests and update statuses use the strict one, events and reports the lenient
 * one.
 */
#include "server/request_bodies.h"

#include <fmt/format.h>

#include "server/api_error.h"

namespace lumvale::server {

namespace {

std::string text_of(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    // Absent and null both become "", so callers cannot tell them from an empty string.
    if (it == body.end() || it->is_null()) return "";
    if (!it->is_string()) throw ApiError(400, std::string(key) + " must be a string");
    return it->get<std::string>();
}

std::optional<std::string> text_field(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

nlohmann::json parse_json_body(std::string_view text) {
    // With exceptions turned off, bad input gives a discarded value instead of a throw. A bare 5
    // or "x" is valid JSON and passes, so the readers check the shape themselves.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw ApiError(400, "the request body is not valid JSON");
    return doc;
}

LinkRequest parse_link_request(const nlohmann::json& body) {
    if (!body.is_object()) throw ApiError(400, "the link request must be a JSON object");
    // The order must follow the fields of LinkRequest: all five are strings, so a swap would still
    // compile.
    return {text_of(body, "email"), text_of(body, "password"), text_of(body, "otp"), text_of(body, "machine_name"),
            text_of(body, "machine_id")};
}

// The result refers into `body`, which must outlive it.
const nlohmann::json& logs_events(const nlohmann::json& body) {
    if (!body.is_object() || !body.contains("events")) throw ApiError(400, "the body must hold a list `events`");
    return body["events"];
}

std::vector<EventRecord> parse_events(const nlohmann::json& events, std::size_t max_events) {
    if (!events.is_array()) throw ApiError(400, "events must be a list");
    if (events.size() > max_events) throw ApiError(400, fmt::format("at most {} events per upload", max_events));
    // One bad element refuses the whole upload, before any record is built.
    for (const auto& e : events) {
        if (!e.is_object()) throw ApiError(400, "every event must be an object");
    }
    std::vector<EventRecord> out;
    out.reserve(events.size());
    for (const auto& e : events) {
        auto ts = e.find("ts");
        auto detail = e.find("detail");
        // A `ts` of 5 reads as 5.0, while "5" in quotes reads as absent. `detail` may be any JSON
        // type and is kept as its serialised text, so a string keeps its quotes.
        out.push_back({ts != e.end() && ts->is_number() ? std::optional<double>(ts->get<double>()) : std::nullopt,
                       text_field(e, "level"), text_field(e, "message"),
                       detail != e.end() && !detail->is_null() ? std::optional<std::string>(detail->dump())
                                                               : std::nullopt});
    }
    return out;
}

ReportFields parse_report(const nlohmann::json& body) {
    if (!body.is_object()) throw ApiError(400, "a diagnostic report must be a JSON object");
    auto shot = body.find("screenshot");
    return {text_field(body, "reason"), text_field(body, "role"), text_field(body, "app_version"),
            text_field(body, "platform"), shot != body.end() && shot->is_string() && !shot->get<std::string>().empty()};
}

std::string parse_update_status(const nlohmann::json& body) {
    if (!body.is_object()) throw ApiError(400, "the body must be a JSON object with `status`");
    std::string status = text_of(body, "status");
    // Absent, null and "" all end here, while a number has already been refused by text_of.
    if (status.empty()) throw ApiError(400, "status is required");
    return status;
}

}  // namespace lumvale::server
