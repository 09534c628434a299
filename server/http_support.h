// Shared pieces of the HTTP handlers: JSON answers, error answers, request
// bodies and byte ranges.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumvale::server {

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_json_text(httplib::Response& res, int status, std::string text);
// A JSON answer sent as it stands, never compressed on the way out: `body`
// is the JSON text, or with `gzip` its gzip form. `body` must outlive the
// answer, so `keep` holds what owns it.
void send_prepared_json(httplib::Response& res, int status, const std::string& body, bool gzip,
                        std::shared_ptr<const void> keep);

// Whether the request's Accept-Encoding allows `coding` (a listed coding
// without "q=0", or "*").
bool accepts_encoding(const httplib::Request& req, std::string_view coding);

// A query parameter, "" when absent.
std::string param(const httplib::Request& req, const char* name);

// How a request says its body ends.
struct Framing {
    enum Kind { None, Length, Chunked, Bad } kind = None;
    std::uint64_t length = 0;  // for Length
};
Framing body_framing(const httplib::Request& req);

// The request body of a handler registered with a content reader. The body
// is read at most once; whatever the handler did not read is drained before
// the answer goes out, so the connection stays usable for the next request
// (a client that is still sending would otherwise see a reset, not the answer).
class Body {
public:
    Body(const httplib::Request& req, const httplib::ContentReader& reader)
        : req_(req), reader_(reader), framing_(body_framing(req)) {}

    const Framing& framing() const { return framing_; }
    // Streams the body to `sink`; false when the client stopped sending.
    bool read(const std::function<void(const char*, std::size_t)>& sink);
    // The whole body (at most `limit` bytes, else ApiError 413) as JSON;
    // ApiError 400 when it is missing or not JSON.
    nlohmann::json read_json(std::size_t limit, std::string* raw = nullptr);
    // Reads and drops what is left; false when the connection must close.
    bool drain();

private:
    const httplib::Request& req_;
    const httplib::ContentReader& reader_;
    Framing framing_;
    bool consumed_ = false;
    bool broken_ = false;  // stopped mid-body: the connection cannot be reused
};

// Runs a handler's work: ApiError becomes its status and JSON body, any
// other failure a 500 (logged). With a Body, what is left of it is drained.
void answer(const httplib::Request& req, httplib::Response& res, const std::function<void()>& work,
            Body* body = nullptr);

// A single "bytes=" range resolved against `size`.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
// Nothing when the request has no Range header. ApiError 416 when the range
// is malformed, holds several ranges or lies outside the content.
std::optional<ByteRange> requested_range(const httplib::Request& req, std::uint64_t size);

}  // namespace lumvale::server
