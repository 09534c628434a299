// A small real HTTP client for the server's own end-to-end tests:
// cpp-httplib's client with a device token, answers decoded as JSON, and a
// raw socket exchange for requests a well-behaved client never sends.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace lumvale::server::testing {

struct Answer {
    int status = 0;  // 0: no answer at all
    std::string body;
    httplib::Headers headers;
    // The body as JSON, or null when it is not JSON.
    nlohmann::json json() const;
    std::string detail() const;  // `detail` of a JSON body, else ""
    std::string header(const std::string& name) const;
};

// Percent-encodes a query value.
std::string q(const std::string& value);

class Session {
public:
    Session(int port, std::string token);

    Answer get(const std::string& target, const httplib::Headers& headers = {});
    Answer put(const std::string& target, const std::string& body, const httplib::Headers& headers = {});
    Answer del(const std::string& target);
    Answer post(const std::string& target, const nlohmann::json& body);

    httplib::Client& client() { return client_; }

private:
    httplib::Headers with_token(httplib::Headers headers) const;

    httplib::Client client_;
    std::string token_;
};

// Sends `request` as written on a new connection and gives everything the
// server sent back until it closed the connection (at most 30 s).
std::string raw_exchange(int port, const std::string& request);

}  // namespace lumvale::server::testing
