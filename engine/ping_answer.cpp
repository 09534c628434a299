/*
 * Turns the JSON of a server's ping answer into a PingAnswer. read_ping_answer finds each key
 * through one lookup that gives null for a missing key, then hands the value to display for log
 * text or to url_list for addresses. Permissions go through grants_from_json, whose
 * std::invalid_argument is rethrown as InvalidAnswer, the same error a non-object answer raises.
 */
#include "engine/ping_answer.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/json_truth.h"
#include "base/utf8.h"
#include "engine/http_client.h"

namespace lumvale {

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

namespace {

// Strings are returned without JSON quotes; numbers, arrays and objects become compact JSON, so 12
// gives "12".
std::string display(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    // With the replace handler, invalid UTF-8 inside a nested string is substituted; the default
    // handler would throw.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> url_list(const nlohmann::json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& item : v) {
        if (!item.is_string()) continue;
        std::string u = strip_trailing_slashes(item.get<std::string>());
        // Tested after stripping, because an item such as "/" only becomes empty there.
        if (!u.empty()) out.push_back(u);
    }
    return out;
}

}  // namespace

PingAnswer read_ping_answer(const nlohmann::json& answer, const std::string& url) {
    if (!answer.is_object()) {
        throw InvalidAnswer(fmt::format("the server's ping answer is not a JSON object for url: {}", url));
    }
    PingAnswer out;
    auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = answer.find(key);
        return it == answer.end() ? nullptr : &*it;
    };
    const nlohmann::json* username = field("username");
    out.username = display(username ? *username : nlohmann::json());
    const nlohmann::json* is_admin = field("is_admin");
    out.is_admin_text = display(is_admin ? *is_admin : nlohmann::json(false));
    // is_boolean() has to come first, since get<bool>() throws on a string such as "yes".
    out.is_admin = is_admin && is_admin->is_boolean() && is_admin->get<bool>();

    if (const nlohmann::json* perms = field("permissions")) {
        try {
            // An explicit null is a present key, so it is rejected here; only a missing key leaves
            // permissions unset.
            out.permissions = grants_from_json(*perms);
        } catch (const std::invalid_argument& e) {
            throw InvalidAnswer(fmt::format("the server's ping answer has unusable permissions ({}) for url: {}",
                                            e.what(), url));
        }
    }
    // A false, null, zero or empty request is no request.
    if (const nlohmann::json* dr = field("diag_request"); dr && is_truthy(*dr)) {
        out.diag_request = std::string(first_characters(display(*dr), 200));
    }
    if (const nlohmann::json* su = field("server_urls"); su && su->is_object()) {
        if (auto a = su->find("alts"); a != su->end()) out.alts = url_list(*a);
        if (auto c = su->find("canonical"); c != su->end() && c->is_string()) {
            out.canonical = strip_trailing_slashes(c->get<std::string>());
        }
    }
    return out;
}

}  // namespace lumvale
