// What a pass takes from the server's ping answer, read and checked in one
// place so an answer of the wrong shape is a clear error, never a crash.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/planner.h"

namespace lumvale {

struct PingAnswer {
    std::string username;  // as logged: the text, or the JSON form ("None" when absent)
    std::string is_admin_text;
    bool is_admin = false;  // only a JSON true counts
    std::optional<Grants> permissions;  // nothing when the answer carries none
    std::string diag_request;           // the operator's request, at most 200 code points; empty when none
    std::vector<std::string> alts;      // server_urls.alts, trailing "/" removed, empty ones dropped
    std::string canonical;              // server_urls.canonical, trailing "/" removed; empty when none
};

// Throws InvalidAnswer naming `url` when the answer is not a JSON object or
// its `permissions` are not an object of level texts. Other fields of the
// wrong type are read as absent.
PingAnswer read_ping_answer(const nlohmann::json& answer, const std::string& url);

// The URL with every trailing "/" removed.
std::string strip_trailing_slashes(std::string url);

}  // namespace lumvale
