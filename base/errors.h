// The error kinds every module raises and catches.
//
//   IoError            file and network failures (the base of the family)
//     RequestError     the HTTP layer: unreachable server, time-out, reset
//       HttpStatusError an answer with status 400-599; carries the answer
//   IncompleteManifest, HydrationError, CloudFilterUnavailable stand apart.
//
// Work is caught at its edge by the kind it can handle: code that handles
// IoError also handles request and status errors.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace lumvale {

class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& what, int err = 0) : std::runtime_error(what), code_(err) {}
    // errno (or 0) behind the failure, so callers can tell ENOSPC from EACCES.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// "<op>: <path>: <strerror(err)>" with err kept in code().
[[noreturn]] void throw_io_error(const std::string& op, const std::string& path, int err);

class RequestError : public IoError {
public:
    using IoError::IoError;
};

class HttpStatusError : public RequestError {
public:
    // The text begins with the three-digit status and holds the reason phrase
    // and the full request URL: "404 Client Error: Not Found for url: http://...".
    HttpStatusError(int status, std::string reason, std::string url, std::string body);

    int status() const noexcept { return status_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& url() const noexcept { return url_; }
    const std::string& body() const noexcept { return body_; }
    // The body decoded as JSON; throws nlohmann::json::parse_error when it is not.
    nlohmann::json json() const;
    // The server's `detail` text when the body is a JSON object carrying one, else "".
    std::string detail() const;

private:
    int status_;
    std::string reason_;
    std::string url_;
    std::string body_;
};

// The standard reason phrase of an HTTP status ("Not Found"), "" when unknown.
std::string http_reason_phrase(int status);

class IncompleteManifest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HydrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CloudFilterUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumvale
