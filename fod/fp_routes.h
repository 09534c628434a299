// The loopback protocol of the File Provider extension, as a function from
// (path, query) to an answer, so every route is testable without a socket.
// fp_host.h puts it behind the token check on a real HTTP server.
//
// Every call reads one fresh manifest through the core; nothing is cached.
// Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fod/provider_core.h"

namespace lumvale::fod {

struct FpAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// Query parameter by name: its first value, nothing when absent or empty.
using QueryFn = std::function<std::optional<std::string>(const std::string& name)>;

// GET routes: /v1/enumerate, /v1/all, /v1/anchor, /v1/changes, /v1/item,
// /v1/content; anything else is 404 "unknown endpoint". A request path or
// identifier that would leave the tree is 400 "bad path". A failure while
// answering is 500 with "<kind>: <message>". `temp_root` is where content
// requests make their private "fp-" folders (the system's when empty).
FpAnswer answer_fp_request(const ProviderCore& core, const std::string& path, const QueryFn& query,
                           const std::filesystem::path& temp_root = {});

// {"error": text} as the host sends it.
std::string fp_error_body(const std::string& text);

}  // namespace lumvale::fod
