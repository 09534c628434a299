#include "server/tls_accept.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace lumvale::server {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`; false on time-out or failure.
bool wait_until(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        if (rc > 0) return true;
    }
}

// The first byte of a TLS handshake record (ClientHello).
constexpr unsigned char TLS_HANDSHAKE_RECORD = 0x16;

// Reads what the client sent (its request, at most a few KiB, until a short
// pause), answers 400 and ends the sending side. Reading first keeps the
// kernel from resetting the connection over unread bytes before the client
// has read the answer.
void answer_plain_http(int sock) {
    char sink[4096];
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    for (int rounds = 0; rounds < 16 && wait_until(sock, POLLIN, until); ++rounds) {
        ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
    }
    const std::string body = std::string("{\"detail\": \"") + PLAIN_HTTP_ON_TLS_PORT + "\"}";
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    const auto send_until = Clock::now() + std::chrono::seconds(2);
    while (sent < answer.size() && wait_until(sock, POLLOUT, send_until)) {
        ssize_t n = ::send(sock, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(sock, SHUT_WR);
}

}  // namespace

TlsAccepted accept_tls(int sock, SSL_CTX* ctx, Clock::time_point deadline) {
    TlsAccepted out;
    if (!wait_until(sock, POLLIN, deadline)) return out;
    unsigned char first = 0;
    ssize_t got;
    do {
        got = ::recv(sock, &first, 1, MSG_PEEK);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return out;
    if (first != TLS_HANDSHAKE_RECORD) {
        answer_plain_http(sock);
        out.plain_http = true;
        return out;
    }

    int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return out;
    SslConnection ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return out;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_accept(ssl.get());
        if (rc == 1) break;
        int err = SSL_get_error(ssl.get(), rc);
        if (err == SSL_ERROR_WANT_READ && wait_until(sock, POLLIN, deadline)) continue;
        if (err == SSL_ERROR_WANT_WRITE && wait_until(sock, POLLOUT, deadline)) continue;
        ERR_clear_error();
        return out;
    }
    out.ssl = std::move(ssl);
    return out;
}

}  // namespace lumvale::server
