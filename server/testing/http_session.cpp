/*
 * Sends requests to a server on the loopback address and turns the outcome into plain Answer
 * values for tests to inspect. Session's verbs share one client and go through with_token() and
 * from(), so a transport failure shows as status 0 rather than an exception. raw_exchange()
 * bypasses that client and works on a bare socket.
 */
#include "server/testing/http_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace lumvale::server::testing {

namespace {

Answer from(const httplib::Result& res) {
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.headers = res->headers;
    return a;
}

}  // namespace

nlohmann::json Answer::json() const {
    // With exceptions off, a parse error yields a discarded value, turned into null here; an empty
    // body ends the same way.
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
}

std::string Answer::detail() const {
    auto j = json();
    if (j.is_object() && j.contains("detail") && j["detail"].is_string()) return j["detail"];
    return "";
}

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

std::string q(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up non-negative, so the shift below stays inside hex. A
    // slash, 0x2F, picks hex[2] and hex[15], so "a/b" becomes "a%2Fb".
    for (unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Session::Session(int port, std::string token) : client_("127.0.0.1", port), token_(std::move(token)) {
    client_.set_connection_timeout(10);
    client_.set_read_timeout(60);
    client_.set_write_timeout(60);
    client_.set_keep_alive(true);
}

httplib::Headers Session::with_token(httplib::Headers headers) const {
    // An empty token adds no Authorization header, which lets a test act as an unauthenticated
    // client.
    if (!token_.empty()) headers.emplace("Authorization", "Bearer " + token_);
    return headers;
}

Answer Session::get(const std::string& target, const httplib::Headers& headers) {
    return from(client_.Get(target.c_str(), with_token(headers)));
}

Answer Session::put(const std::string& target, const std::string& body, const httplib::Headers& headers) {
    return from(client_.Put(target.c_str(), with_token(headers), body, "application/octet-stream"));
}

Answer Session::del(const std::string& target) { return from(client_.Delete(target.c_str(), with_token({}))); }

Answer Session::post(const std::string& target, const nlohmann::json& body) {
    return from(client_.Post(target.c_str(), with_token({}), body.dump(), "application/json"));
}

std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would kill the test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before all of it
        sent += static_cast<std::size_t>(n);
    }
    // The sending side is not shut down, so a request that leaves the connection alive keeps the
    // loop below waiting for the server's idle limit.
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the server closed. After an error too, whatever arrived before is still
        // returned.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace lumvale::server::testing
