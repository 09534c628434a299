/*
 * Builds the texts of I/O and HTTP errors and decodes the answer body that an HTTP error carries.
 * The body is kept raw and parsed anew on each call of json() or detail(). On a malformed body
 * json() throws, while detail() returns an empty string.
 */
#include "base/errors.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace lumvale {

// An empty path or a zero err drops its part of the text, so ("open", "", 0) gives just "open".
void throw_io_error(const std::string& op, const std::string& path, int err) {
    std::string text = op;
    if (!path.empty()) text += ": " + path;
    if (err != 0) text += std::string(": ") + std::strerror(err);
    throw IoError(text, err);
}

static std::string status_text(int status, const std::string& reason, const std::string& url) {
    const char* side = status < 500 ? "Client Error" : "Server Error";
    return std::to_string(status) + " " + side + ": " + (reason.empty() ? "Unknown" : reason) +
           " for url: " + url;
}

// The base class is initialised before the members, so status_text reads reason and url before
// they are moved from.
HttpStatusError::HttpStatusError(int status, std::string reason, std::string url, std::string body)
    : RequestError(status_text(status, reason, url)),
      status_(status),
      reason_(std::move(reason)),
      url_(std::move(url)),
      body_(std::move(body)) {}

nlohmann::json HttpStatusError::json() const { return nlohmann::json::parse(body_); }

std::string HttpStatusError::detail() const {
    // With exceptions off, a body that does not parse yields a discarded value, which is not an
    // object and so ends in "".
    auto j = nlohmann::json::parse(body_, nullptr, false);
    if (j.is_object()) {
        auto it = j.find("detail");
        // A `detail` that is a list or an object counts as absent; get<std::string>() would throw
        // on it.
        if (it != j.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

std::string http_reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 507: return "Insufficient Storage";
        // Passed on as a reason, this empty text shows as "Unknown" in status_text.
        default: return "";
    }
}

}  // namespace lumvale
