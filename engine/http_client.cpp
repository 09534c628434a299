#include "engine/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "engine/extra_authorities.h"

namespace lumvale {

namespace {

using steady = std::chrono::steady_clock;

// Receive and send buffers: large pieces keep loopback and LAN transfers
// cheap, while a piece stays far below CHUNK so the limiter's 5-second cap
// per wait still holds the rate at small caps.
constexpr long RECEIVE_BUFFER = 128 * 1024;
constexpr long SEND_BUFFER = 128 * 1024;
// How many times its announced length a compressed answer is given room
// for: more than JSON lists of paths and hashes inflate to.
constexpr std::size_t COMPRESSED_ROOM = 8;
// An error answer's body is kept up to this size for its error text.
constexpr std::size_t MAX_ERROR_BODY = 1024 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw std::bad_alloc();
        list = next;
    }
};

// "scheme://host:port" of a URL, the key of its connection pool; throws
// RequestError for a URL libcurl cannot read.
struct UrlParts {
    std::string scheme, host, port;
    std::string key() const { return scheme + "://" + host + ":" + port; }
};

UrlParts parse_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) throw std::bad_alloc();
    UrlParts parts;
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    auto part = [&](CURLUPart which, std::string& out, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) out = text;
        curl_free(text);
    };
    if (rc == CURLUE_OK) {
        part(CURLUPART_SCHEME, parts.scheme, 0);
        part(CURLUPART_HOST, parts.host, 0);
        part(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    }
    curl_url_cleanup(u);
    if (rc != CURLUE_OK || parts.host.empty())
        throw RequestError(fmt::format("Invalid URL ({}) for url: {}", curl_url_strerror(rc), url));
    return parts;
}

std::string seconds_text(double s) { return fmt::format("{}", s); }

// "1 GiB", "8 MiB", "640 KiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
    for (auto [unit, name] : {std::pair<std::size_t, const char*>{std::size_t{1} << 30, "GiB"},
                              {std::size_t{1} << 20, "MiB"},
                              {std::size_t{1} << 10, "KiB"}})
        if (bytes >= unit && bytes % unit == 0) return fmt::format("{} {}", bytes / unit, name);
    return fmt::format("{} bytes", bytes);
}

// Whole seconds for libcurl's speed floor, at least one.
long low_speed_seconds(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds))); }

// Everything one transfer's callbacks share.
struct Transfer {
    const HttpRequest& request;
    CURL* curl;
    HttpResponse response;
    std::exception_ptr failure;  // raised inside a callback
    bool status_known = false;
    bool streaming = false;  // body goes to request.on_body
    std::size_t streamed = 0;  // bytes of this answer's body passed to it
    bool connected = false;  // the request is on an open connection
    bool read_timed_out = false;
    steady::time_point last_activity = steady::now();
    curl_off_t last_down = 0, last_up = 0;
    // The request body as the read callback sees it: the request's own
    // stream, or its in-memory body.
    std::int64_t body_size = -1;
    std::function<std::size_t(char*, std::size_t)> read_body;
    std::function<void(std::int64_t)> seek_body;
    std::int64_t sent = 0;

    void touch() { last_activity = steady::now(); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (a redirect or an interim answer came first).
        t->status_known = false;
        t->response.body.clear();
        t->streamed = 0;
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        std::string_view reason = sp2 == std::string_view::npos ? "" : line.substr(sp2 + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
            reason.remove_suffix(1);
        t->response.reason = std::string(reason);
    }
    t->touch();
    return size * count;
}

[[noreturn]] void throw_answer_too_large(const Transfer& t) {
    throw AnswerTooLarge(fmt::format("the server's answer is larger than {} for url: {}",
                                     size_text(t.request.max_body), t.request.url));
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * count;
    try {
        if (!t->status_known) {
            long code = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
            t->response.status = static_cast<int>(code);
            t->streaming = t->request.on_body && code < 400;
            t->status_known = true;
            curl_off_t expected = -1;
            if (!t->streaming &&
                curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
                expected > 0) {
                // The announced length is the raw (maybe compressed) size:
                // too large already, it is refused before any of it arrives.
                if (code < 400 && static_cast<std::size_t>(expected) > t->request.max_body)
                    throw_answer_too_large(*t);
                std::size_t room = static_cast<std::size_t>(expected);
                // A compressed answer inflates to several times its announced
                // length. Room for that up front spares the copies of a
                // growing buffer, which on a large manifest held about twice
                // its text at once; room never written costs address space only.
                if (code < 400 && t->request.accept_compressed)
                    room = std::min(room * COMPRESSED_ROOM, t->request.max_body);
                if (code < 400 || room <= MAX_ERROR_BODY)
                    // Spare room after the body lets parsers that read ahead
                    // (the manifest's) use the buffer in place.
                    t->response.body.reserve(room + 64);
            }
        }
        if (t->streaming) {
            if (t->request.bound_streamed_body) {
                if (len > t->request.max_body - t->streamed) throw_answer_too_large(*t);
                t->streamed += len;
            }
            t->request.on_body(std::string_view(data, len));
        } else if (t->response.status < 400) {
            // Counted after gzip is undone: a small compressed answer may
            // inflate a thousandfold.
            if (len > t->request.max_body - t->response.body.size()) throw_answer_too_large(*t);
            t->response.body.append(data, len);
        } else if (t->response.body.size() < MAX_ERROR_BODY) {
            // An error answer's body only feeds its error text.
            t->response.body.append(data, std::min(len, MAX_ERROR_BODY - t->response.body.size()));
        }
    } catch (...) {
        t->failure = std::current_exception();
        return len == 0 ? 1 : 0;  // anything but len aborts the transfer
    }
    t->touch();  // waits inside on_body (the limiter) are ours, not the server's
    return len;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::int64_t left = t->body_size - t->sent;
    if (left <= 0) return 0;
    std::size_t want = std::min<std::size_t>(size * count, static_cast<std::size_t>(left));
    try {
        std::size_t got = t->read_body(buffer, want);
        if (got == 0)
            throw IoError(fmt::format("upload body ended {} bytes early (the file shrank while it was sent)", left));
        t->sent += static_cast<std::int64_t>(got);
        t->touch();
        return got;
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || !t->seek_body) return CURL_SEEKFUNC_CANTSEEK;
    try {
        t->seek_body(offset);
        t->sent = offset;
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

// A new TLS connection's context: the extra authorities join the system's.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* bundle) {
    return add_extra_authorities(static_cast<SSL_CTX*>(ssl_ctx), *static_cast<const std::string*>(bundle))
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->touch();
    return CURL_PREREQFUNC_OK;
}

// The read time-out: once connected, no byte may stand still for longer
// than `read` seconds. libcurl calls this at least about once a second.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->touch();
        return 0;
    }
    if (!t->connected) return 0;  // the connect time-out covers this phase
    std::chrono::duration<double> idle = steady::now() - t->last_activity;
    if (idle.count() > t->request.timeouts.read) {
        t->read_timed_out = true;
        return 1;
    }
    return 0;
}

[[noreturn]] void throw_transport_error(CURLcode rc, const Transfer& t, const char* errbuf,
                                        const UrlParts& parts) {
    const std::string& url = t.request.url;
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    long os_errno = 0;
    curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &os_errno);
    std::string text;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            text = fmt::format("Failed to resolve '{}' ({})", parts.host, detail);
            break;
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ECONNREFUSED)
                text = fmt::format("Connection refused by {} port {} ({})", parts.host, parts.port, detail);
            else if (os_errno == ETIMEDOUT)
                text = fmt::format("Connection to {} timed out ({})", parts.host, detail);
            else
                text = fmt::format("Failed to establish a new connection to {} port {}: {} (ConnectionError)",
                                   parts.host, parts.port, detail);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            if (t.connected && t.request.timeouts.low_speed > 0 && std::strstr(detail.c_str(), "too slow"))
                text = fmt::format("Read timed out: the server sent less than {} bytes/s for {} s ({})",
                                   LOW_SPEED_BYTES_PER_SECOND, low_speed_seconds(t.request.timeouts.low_speed),
                                   detail);
            else if (!t.connected)
                text = fmt::format("Connection to {} timed out (connect timeout={} s)", parts.host,
                                   seconds_text(t.request.timeouts.connect));
            else
                text = fmt::format("Read timed out (read timeout={} s): {}", seconds_text(t.request.timeouts.read),
                                   detail);
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.read_timed_out)
                text = fmt::format("Read timed out: the server sent nothing for {} s (read timeout={} s)",
                                   seconds_text(t.request.timeouts.read), seconds_text(t.request.timeouts.read));
            else
                text = "Request aborted: " + detail;
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            if (os_errno == ECONNRESET)
                text = fmt::format("Connection aborted: connection reset by peer ({})", detail);
            else
                text = "Connection aborted: " + detail;
            break;
        case CURLE_SSL_CACERT_BADFILE:
            if (auto bundle = extra_authorities_path()) {
                text = fmt::format("SSL error: the certificate bundle named by {} ({}) cannot be read or holds no "
                                   "certificate",
                                   CA_BUNDLE_ENV, *bundle);
                break;
            }
            text = "SSL error: " + detail;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            text = "SSL error: " + detail;
            break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            text = "Invalid URL: " + detail;
            break;
        default:
            text = fmt::format("{}: {}", curl_easy_strerror(rc), detail);
    }
    throw RequestError(text + " for url: " + url, static_cast<int>(os_errno));
}

template <class T>
void set(CURL* c, CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(c, option, value);
    if (rc != CURLE_OK)
        throw RequestError(fmt::format("HTTP client setup failed: {}", curl_easy_strerror(rc)));
}

}  // namespace

// ---- pool -------------------------------------------------------------------

struct HttpSession::Pool {
    CURLSH* share = nullptr;
    std::mutex share_locks[CURL_LOCK_DATA_LAST];
    mutable std::mutex mutex;
    std::map<std::string, std::vector<CURL*>> idle;  // most recently used last

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->share_locks[data].unlock();
    }
};

HttpSession::HttpSession(std::vector<std::string> default_headers, std::size_t max_idle_per_host)
    : default_headers_(std::move(default_headers)),
      max_idle_per_host_(max_idle_per_host),
      pool_(std::make_unique<Pool>()) {
    global_init();
    pool_->share = curl_share_init();
    if (!pool_->share) throw std::bad_alloc();
    curl_share_setopt(pool_->share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(pool_->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(pool_->share, CURLSHOPT_USERDATA, pool_.get());
    curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(pool_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpSession::~HttpSession() {
    for (auto& [key, handles] : pool_->idle)
        for (CURL* c : handles) curl_easy_cleanup(c);
    pool_->idle.clear();
    curl_share_cleanup(pool_->share);
}

void* HttpSession::acquire(const std::string& host_key) {
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        auto it = pool_->idle.find(host_key);
        if (it != pool_->idle.end() && !it->second.empty()) {
            CURL* c = it->second.back();
            it->second.pop_back();
            return c;
        }
    }
    CURL* c = curl_easy_init();
    if (!c) throw std::bad_alloc();
    curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);  // kept across curl_easy_reset
    return c;
}

void HttpSession::release(const std::string& host_key, void* handle, bool reusable) {
    CURL* c = static_cast<CURL*>(handle);
    // Drops the options that point into the finished request (its error
    // buffer, its callbacks' data); the connection stays.
    curl_easy_reset(c);
    if (reusable) {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        auto& handles = pool_->idle[host_key];
        if (handles.size() < max_idle_per_host_) {
            handles.push_back(c);
            return;
        }
    }
    curl_easy_cleanup(c);  // closes its connection
}

std::size_t HttpSession::idle_connections() const {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    std::size_t n = 0;
    for (const auto& [key, handles] : pool_->idle) n += handles.size();
    return n;
}

// ---- one request ------------------------------------------------------------

HttpResponse HttpSession::perform(const HttpRequest& request) {
    UrlParts parts = parse_url(request.url);
    const std::string key = parts.key();
    CURL* c = static_cast<CURL*>(acquire(key));
    bool reusable = false;
    try {
        curl_easy_reset(c);  // keeps the connection, the share and the caches
        Transfer t{request, c, {}, nullptr};
        char errbuf[CURL_ERROR_SIZE] = {0};

        set(c, CURLOPT_URL, request.url.c_str());
        set(c, CURLOPT_PROTOCOLS_STR, "http,https");
        set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(c, CURLOPT_FOLLOWLOCATION, 1L);
        set(c, CURLOPT_MAXREDIRS, 10L);
        set(c, CURLOPT_NOSIGNAL, 1L);
        set(c, CURLOPT_ERRORBUFFER, errbuf);
        set(c, CURLOPT_SSL_VERIFYPEER, 1L);
        set(c, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::optional<std::string> bundle = extra_authorities_path();
        if (bundle) {
            set(c, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
            set(c, CURLOPT_SSL_CTX_DATA, &*bundle);
        }
        set(c, CURLOPT_TCP_NODELAY, 1L);
        set(c, CURLOPT_TCP_KEEPALIVE, 1L);
        set(c, CURLOPT_MAXCONNECTS, 1L);  // one handle, one connection
        set(c, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
        set(c, CURLOPT_UPLOAD_BUFFERSIZE, SEND_BUFFER);
        set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect * 1000));
        if (request.timeouts.low_speed > 0) {
            set(c, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES_PER_SECOND);
            set(c, CURLOPT_LOW_SPEED_TIME, low_speed_seconds(request.timeouts.low_speed));
        }
        set(c, CURLOPT_NOPROGRESS, 0L);
        set(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        set(c, CURLOPT_XFERINFODATA, &t);
        set(c, CURLOPT_PREREQFUNCTION, &on_connected);
        set(c, CURLOPT_PREREQDATA, &t);
        set(c, CURLOPT_HEADERFUNCTION, &on_header);
        set(c, CURLOPT_HEADERDATA, &t);
        set(c, CURLOPT_WRITEFUNCTION, &on_write);
        set(c, CURLOPT_WRITEDATA, &t);
        // gzip only: brotli at a server's top quality takes seconds on a
        // large manifest, and every server and proxy speaks gzip.
        if (request.accept_compressed) set(c, CURLOPT_ACCEPT_ENCODING, "gzip");

        CurlSlist headers;
        for (const auto& h : default_headers_) headers.add(h);
        for (const auto& h : request.headers) headers.add(h);
        headers.add("Expect:");  // no 100-continue round trip before bodies

        std::size_t memory_offset = 0;
        if (request.method == "PUT" && !request.read_body) {
            // A PUT with its body in memory reads it through the same callback.
            t.body_size = static_cast<std::int64_t>(request.body.size());
            t.read_body = [&](char* out, std::size_t n) {
                std::size_t take = std::min(n, request.body.size() - memory_offset);
                std::memcpy(out, request.body.data() + memory_offset, take);
                memory_offset += take;
                return take;
            };
            t.seek_body = [&](std::int64_t offset) { memory_offset = static_cast<std::size_t>(offset); };
        } else {
            if (request.read_body && request.body_size < 0)
                throw std::invalid_argument("a streamed request body needs its size");
            t.body_size = request.body_size;
            t.read_body = request.read_body;
            t.seek_body = request.seek_body;
        }

        if (request.method == "GET") {
            set(c, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "PUT") {
            set(c, CURLOPT_UPLOAD, 1L);
            set(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_size));
            set(c, CURLOPT_READFUNCTION, &on_read);
            set(c, CURLOPT_READDATA, &t);
            set(c, CURLOPT_SEEKFUNCTION, &on_seek);
            set(c, CURLOPT_SEEKDATA, &t);
        } else if (request.method == "POST") {
            set(c, CURLOPT_POST, 1L);
            set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(c, CURLOPT_POSTFIELDS, request.body.data());
        } else {
            set(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        set(c, CURLOPT_HTTPHEADER, headers.list);

        CURLcode rc = curl_easy_perform(c);
        long connects = 0;
        if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) connects_ += connects;
        if (t.failure) std::rethrow_exception(t.failure);
        if (rc != CURLE_OK) throw_transport_error(rc, t, errbuf, parts);

        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        t.response.status = static_cast<int>(code);
        char* effective = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            t.response.url = effective;
        else
            t.response.url = request.url;
        if (t.response.reason.empty()) t.response.reason = http_reason_phrase(t.response.status);
        reusable = true;
        release(key, c, reusable);
        return std::move(t.response);
    } catch (...) {
        // After a failure the connection's state is unknown: drop it.
        release(key, c, false);
        throw;
    }
}

// ---- URL helpers ------------------------------------------------------------

std::string url_encode(std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char ch : value) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 0xF];
        }
    }
    return out;
}

std::string query_string(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        out += out.empty() ? '?' : '&';
        out += url_encode(name);
        out += '=';
        out += url_encode(value);
    }
    return out;
}

}  // namespace lumvale
