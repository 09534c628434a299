/*
 * Builds JSON answers, works out how a request body ends and reads it, and resolves a Range header
 * to bytes. Handler code runs inside answer(), which turns an ApiError or another std::exception
 * into a JSON answer and then drains the Body it was given. Body takes its framing from the
 * headers once, and read(), read_json() and drain() share consumed_ and broken_, so that the
 * content reader runs at most once. Refusals are thrown as ApiError, so a handler needs no error
 * path of its own.
 */
#include "server/http_support.h"

#include <charconv>
#include <exception>

#include "diag/log.h"
#include "server/api_error.h"
#include "server/log_text.h"
#include "server/request_bodies.h"

namespace lumvale::server {

namespace {

// Accepts plain digits only, and all of the text must be used: "-1", "1x" and a number above 64
// bits all give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
    // Invalid UTF-8 in a string is replaced instead of making dump() throw; answer() calls this
    // from its catch blocks, where a throw would escape.
    send_json_text(res, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void send_json_text(httplib::Response& res, int status, std::string text) {
    res.status = status;
    res.body = std::move(text);
    res.set_header("Content-Type", "application/json");
}

void send_prepared_json(httplib::Response& res, int status, const std::string& body, bool gzip,
                        std::shared_ptr<const void> keep) {
    res.status = status;
    if (gzip) res.set_header("Content-Encoding", "gzip");
    // A provider of known length goes out as it is: the server compresses
    // only bodies it holds itself.
    res.set_content_provider(body.size(), "application/json",
                             [&body, keep = std::move(keep)](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, length);
                             });
}

bool accepts_encoding(const httplib::Request& req, std::string_view coding) {
    const std::string header = req.get_header_value("Accept-Encoding");
    std::string_view rest = header;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // Without the npos case, npos + 1 would wrap to 0, `rest` would stay whole and the loop
        // would never end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::size_t semi = item.find(';');
        std::string_view name = item.substr(0, semi);
        std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
        auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        name = trim(name);
        // Whole names are compared, so "x-gzip" does not count as "gzip".
        if (!(lower(std::string(name)) == lower(std::string(coding)) || name == "*")) continue;
        // "q=0", "q=0.0", "q=0.000": refused; any other weight allows it.
        params = trim(params);
        // For "gzip ; q=0.5" the weight is "0.5", whose 5 makes it allowed; "0.000" has nothing
        // but zeros and the point, and is refused.
        if (params.size() >= 3 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
            std::string_view q = params.substr(2);
            if (q.find_first_not_of("0.") == std::string_view::npos) return false;
        }
        return true;
    }
    return false;
}

std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

Framing body_framing(const httplib::Request& req) {
    Framing f;
    // Transfer-Encoding decides before Content-Length is looked at, so a request with both is
    // never framed by its length.
    if (req.has_header("Transfer-Encoding")) {
        f.kind = lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos
                     ? Framing::Chunked
                     : Framing::Bad;
        return f;
    }
    std::size_t n = req.get_header_value_count("Content-Length");
    if (n == 0) return f;
    auto len = parse_u64(req.get_header_value("Content-Length"));
    // Repeated lengths must agree: 12 and 12 give 12, while 12 and 13, or 12 and an unreadable
    // value, leave `len` empty and the framing Bad.
    for (std::size_t i = 1; len && i < n; ++i) {
        if (parse_u64(req.get_header_value("Content-Length", i)) != len) len.reset();
    }
    if (!len) {
        f.kind = Framing::Bad;
        return f;
    }
    f.kind = Framing::Length;
    f.length = *len;
    return f;
}

bool Body::read(const std::function<void(const char*, std::size_t)>& sink) {
    if (consumed_) throw std::logic_error("request body read twice");
    // Set before anything can throw, so that the drain() in answer() does not start the reader a
    // second time.
    consumed_ = true;
    if (framing_.kind == Framing::None) return true;
    if (framing_.kind == Framing::Bad) {
        broken_ = true;
        throw ApiError(400, "the request's Content-Length or Transfer-Encoding is not usable");
    }
    // A failing sink must not unwind through the HTTP library. The rest of
    // the body is still read (and dropped), so the answer reaches a client
    // that is still sending and the connection stays in step.
    std::exception_ptr failure;
    bool ok = reader_([&](const char* data, std::size_t len) {
        if (failure) return true;
        try {
            sink(data, len);
        } catch (...) {
            failure = std::current_exception();
        }
        return true;
    });
    // Recorded before the rethrow, so drain() still learns of a broken body when the sink failed
    // too.
    if (!ok) broken_ = true;
    if (failure) std::rethrow_exception(failure);
    return ok;
}

nlohmann::json Body::read_json(std::size_t limit, std::string* raw) {
    if (framing_.kind == Framing::None || (framing_.kind == Framing::Length && framing_.length == 0)) {
        throw ApiError(400, "a JSON body is required");
    }
    // Refused before read(), so nothing is buffered and drain() drops the body later.
    if (framing_.kind == Framing::Length && framing_.length > limit) {
        throw ApiError(413, "the request body is larger than " + std::to_string(limit) + " bytes");
    }
    std::string text;
    bool ok = read([&](const char* data, std::size_t len) {
        // A chunked body declares no length, so the limit is checked on each piece: with a limit
        // of 10 and 8 bytes held, a piece of 3 gives 413. read() holds this exception until the
        // rest has been dropped.
        if (text.size() + len > limit) {
            throw ApiError(413, "the request body is larger than " + std::to_string(limit) + " bytes");
        }
        text.append(data, len);
    });
    if (!ok) throw ApiError(400, "the request body ended early");
    auto doc = parse_json_body(text);
    // Moved only after parsing, which needs the text; `raw` stays untouched when parsing throws.
    if (raw) *raw = std::move(text);
    return doc;
}

bool Body::drain() {
    if (consumed_) return !broken_;
    consumed_ = true;
    switch (framing_.kind) {
        case Framing::None: return true;
        // With unusable framing there is no telling where the next request begins, so the
        // connection cannot go on.
        case Framing::Bad: return false;
        case Framing::Length:
            if (framing_.length == 0) return true;
            [[fallthrough]];
        case Framing::Chunked: break;
    }
    bool ok = reader_([](const char*, std::size_t) { return true; });
    if (!ok) broken_ = true;
    return ok;
}

void answer(const httplib::Request& req, httplib::Response& res, const std::function<void()>& work,
            Body* body) {
    try {
        work();
    } catch (const ApiError& e) {
        // Headers the handler had already set, such as a Content-Encoding, would describe the
        // wrong body.
        res.headers.clear();
        send_json(res, e.status(), e.body());
        for (const auto& [name, value] : e.headers()) res.set_header(name, value);
    } catch (const std::exception& e) {
        // The cause goes to the log only; the client gets a fixed text.
        log.error("http: %s %s failed: %s", log_text(req.method), log_text(req.path), log_text(e.what()));
        res.headers.clear();
        send_json(res, 500, {{"detail", "internal server error"}});
    }
    // Runs after success and failure alike, and after the catch blocks have cleared the headers,
    // so "Connection: close" is not lost.
    if (body && !body->drain()) res.set_header("Connection", "close");
}

std::optional<ByteRange> requested_range(const httplib::Request& req, std::uint64_t size) {
    if (!req.has_header("Range")) return std::nullopt;
    std::string value = req.get_header_value("Range");
    auto refuse = [&]() {
        return ApiError(416, "the requested range " + value + " cannot be served from " + std::to_string(size) +
                                 " bytes")
            .with_header("Content-Range", "bytes */" + std::to_string(size));
    };
    const std::string_view unit = "bytes=";
    std::string_view range(value);
    if (range.substr(0, unit.size()) != unit) throw refuse();
    range.remove_prefix(unit.size());
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) throw refuse();
    std::string_view first = range.substr(0, dash);
    std::string_view last = range.substr(dash + 1);
    ByteRange r;
    // "bytes=-3" asks for the last three bytes: of 10, start 7 and length 3. A suffix longer than
    // the content, such as -30, gives all of it.
    if (first.empty()) {
        auto suffix = parse_u64(last);
        if (!suffix || *suffix == 0 || size == 0) throw refuse();
        r.length = std::min(*suffix, size);
        r.start = size - r.length;
        return r;
    }
    auto start = parse_u64(first);
    // This also refuses every start when `size` is 0, so size - 1 below cannot wrap.
    if (!start || *start >= size) throw refuse();
    std::uint64_t end = size - 1;
    if (!last.empty()) {
        auto e = parse_u64(last);
        if (!e || *e < *start) throw refuse();
        // An end past the content is cut to the last byte: "bytes=5-100" of 10 ends at 9, which
        // gives 9 - 5 + 1 = 5 bytes.
        end = std::min(*e, size - 1);
    }
    r.start = *start;
    r.length = end - *start + 1;
    return r;
}

}  // namespace lumvale::server
