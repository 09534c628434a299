// The HTTP transport under the server client: libcurl with one shared pool
// of kept-alive connections, per-request time-outs, streamed bodies, and
// failures turned into RequestError texts the error wording can classify.
//
// Connections: every request borrows an easy handle (which owns one
// connection) from the session's pool for its host and gives it back
// afterwards, so consecutive requests on any thread reuse open connections.
// Up to `max_idle_per_host` idle connections per scheme, host and port stay
// open; more may exist while more requests run at once, and those are closed
// when they come back to a full pool. The handles also share one DNS cache
// and one TLS session cache. TLS certificates and host names are always
// verified; only http and https are spoken.
//
// Threading: HttpSession is safe to use from any number of threads at once.
// It must outlive every request made through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace lumvale {

// Seconds. `read` bounds each wait for the server once the connection is
// open (no byte moving in either direction), not the whole transfer.
// `low_speed` bounds how long the transfer may run slower than
// LOW_SPEED_BYTES_PER_SECOND on average, so a server dripping a byte now and
// then cannot hold a request forever; 0 turns it off, for large transfers
// that a bandwidth cap may slow on purpose and the read time-out bounds.
struct HttpTimeouts {
    double connect;
    double read;
    double low_speed = 30;
};

// The speed floor: far below any working link, far above a drip.
inline constexpr long LOW_SPEED_BYTES_PER_SECOND = 64;

// Bounds on an answer collected in memory (HttpResponse::body), counted
// after gzip is undone: the large JSON documents (the manifest, a folder
// listing) and everything else. A million-file account's manifest is about
// 250 MB of JSON; 1 GiB leaves room for long names while keeping a laptop
// out of swap.
inline constexpr std::size_t MAX_DOCUMENT_ANSWER = std::size_t{1} << 30;
inline constexpr std::size_t MAX_SMALL_ANSWER = std::size_t{8} << 20;

struct HttpRequest {
    std::string method = "GET";  // GET, PUT, POST, DELETE
    std::string url;             // complete, query already encoded
    std::vector<std::string> headers;  // "Name: value" lines added to the session's own
    HttpTimeouts timeouts{15, 15};

    // Body in memory (POST/PUT), sent with its Content-Length.
    std::string body;
    // Streamed body of a known size, sent with one Content-Length and never
    // chunked: read_body fills the buffer and returns the count (0 only at
    // the end); seek_body repositions it when the request must be resent.
    // Exceptions thrown by them abort the request and reach the caller.
    std::int64_t body_size = -1;
    std::function<std::size_t(char*, std::size_t)> read_body;
    std::function<void(std::int64_t)> seek_body;

    // Receives the body of a successful answer (status below 400) in pieces
    // as they arrive, instead of collecting it. Exceptions thrown by it
    // abort the transfer and reach the caller. Answers of 400 and above are
    // collected into HttpResponse::body and never passed here; their bodies,
    // streamed or not, are kept up to 1 MiB only.
    std::function<void(std::string_view)> on_body;

    // Offer gzip/deflate for the answer (large JSON answers).
    bool accept_compressed = false;

    // The largest collected body accepted, decoded bytes; a larger answer
    // fails with AnswerTooLarge as soon as it is announced or exceeds it.
    // Bodies passed to on_body are not collected and not bounded here,
    // unless `bound_streamed_body`: a document read as it arrives (the
    // manifest) is held to max_body as if it were collected; downloads,
    // whose size is a file's, are not.
    std::size_t max_body = MAX_SMALL_ANSWER;
    bool bound_streamed_body = false;
};

struct HttpResponse {
    int status = 0;
    std::string reason;  // the status line's reason phrase, or the standard one
    std::string url;     // the URL that answered (after redirects)
    std::string body;    // collected body (see HttpRequest::on_body)
};

// A failure of the transport, as a RequestError whose text names the cause
// with the words the error wording looks for:
//   name lookup  -> "Failed to resolve 'host' (<libcurl's words>) ..."
//   refused      -> "Connection refused ..."
//   reset, cut   -> "Connection aborted: ..."
//   time-outs    -> "... timed out ..."
//   other connect failures -> "... (ConnectionError)"
// and always " for url: <url>". TLS failures read "SSL error: ...".
class HttpSession {
public:
    // default_headers go on every request ("Authorization: Bearer ...").
    explicit HttpSession(std::vector<std::string> default_headers = {},
                         std::size_t max_idle_per_host = 16);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and returns the answer whatever its status; throws
    // RequestError for transport failures, or the exception a body callback
    // raised.
    HttpResponse perform(const HttpRequest& request);

    // New connections opened so far (for tests and benchmarks of reuse).
    std::int64_t connects() const { return connects_.load(); }
    // Idle connections currently kept for reuse, all hosts together.
    std::size_t idle_connections() const;

private:
    struct Pool;
    void* acquire(const std::string& host_key);
    void release(const std::string& host_key, void* handle, bool reusable);

    std::vector<std::string> default_headers_;
    std::size_t max_idle_per_host_;
    std::unique_ptr<Pool> pool_;
    std::atomic<std::int64_t> connects_{0};
};

// An answer that arrived but cannot be read: a success whose body is not
// valid JSON or not the expected shape. It is a RequestError on purpose: a
// server that answers pages instead of the protocol (a captive portal, a
// proxy's login page, a wrong address) is treated like one that does not
// answer, so connection failover tries the alternates and the user sees a
// connection problem rather than a crash.
class InvalidAnswer : public RequestError {
public:
    using RequestError::RequestError;
};

// An answer larger than the request's max_body: "the server's answer is
// larger than 8 MiB for url: ...". A RequestError, like a server that does
// not answer the protocol, so a pass ends with it instead of running out of
// memory.
class AnswerTooLarge : public RequestError {
public:
    using RequestError::RequestError;
};

// Percent-encodes a query value (everything but A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view value);

// "?a=1&b=x%20y" from ordered (name, value) pairs; "" for none.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace lumvale
