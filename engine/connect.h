// Finding the server: the configured address, then its alternates, and
// following the server's own word on where it lives now.
#pragma once

#include <nlohmann/json.hpp>
#include <utility>

#include "engine/api.h"
#include "engine/ping_answer.h"

namespace lumvale {

class Store;

// Pings `server`, then each of `server_alts`, and returns the Api of the
// first that answers with its ping answer, read by read_ping_answer (an
// answer of the wrong shape counts as no answer). A failover, a changed list of
// alternates or an answering canonical address is saved into config.json and
// into `conf`. Throws the last RequestError when none answers, or a
// RequestError "no server URL configured" when there is no usable URL.
//
// Only http and https addresses are tried, stored or adopted, and when the
// configured server is https nothing moves to plain http: an http
// alternate or canonical address is ignored, as if the server had not sent it.
std::pair<Api, PingAnswer> _connect(const Store& store, nlohmann::json& conf,
                                        const ApiTimeouts& timeouts = {});

// Whether `address` may stand in for `configured`: an http or https address
// (any case), and https when `configured` is https.
bool may_replace(const std::string& configured, const std::string& address);

}  // namespace lumvale
