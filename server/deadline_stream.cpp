/*
 * Gives an HTTP connection timed reads and writes, either on the plain socket or through OpenSSL.
 * Reads are served from buffer_ and go to the connection only when offset_ has caught up with
 * buffered_; writes are passed on without buffering here. Waiting for the socket runs through
 * wait_for, which cuts the read or write timeout at the header deadline while one is set. Results
 * follow recv and send: a positive count may be short, 0 ends the input, and -1 covers errors and
 * timeouts alike.
 */
#include "server/deadline_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumvale::server {

namespace {

void ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

}  // namespace

DeadlineStream::DeadlineStream(socket_t sock, std::chrono::milliseconds read_timeout,
                               std::chrono::milliseconds write_timeout)
    : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool DeadlineStream::wait_for(short events, std::chrono::milliseconds timeout) const {
    using namespace std::chrono;
    // The end point is fixed once, so an interrupted or capped poll does not extend the wait: a
    // timeout of 150 s becomes polls of up to 60, 60 and 30 s. The cap also keeps the value within
    // poll's int.
    auto until = Clock::now() + timeout;
    if (header_deadline_) until = std::min(until, *header_deadline_);
    for (;;) {
        auto left = duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock_, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        if (rc > 0) return true;
    }
}

// A TLS record can carry 16384 bytes while buffer_ takes 4096, so up to 12288 decrypted bytes may
// sit inside OpenSSL, where poll cannot see them.
bool DeadlineStream::has_buffered() const { return offset_ < buffered_ || (ssl_ && SSL_pending(ssl_) > 0); }

bool DeadlineStream::is_readable() const { return has_buffered() || wait_for(POLLIN, read_timeout_); }

bool DeadlineStream::is_writable() const { return wait_for(POLLOUT, write_timeout_); }

ssize_t DeadlineStream::receive_plain() {
    if (!wait_for(POLLIN, read_timeout_)) return -1;
    ssize_t n;
    do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t DeadlineStream::receive_tls() {
    for (;;) {
        if (SSL_pending(ssl_) == 0 && !wait_for(POLLIN, read_timeout_)) return -1;
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call would make a plain WANT_READ look like a failure.
        ERR_clear_error();
        int n = SSL_read(ssl_, buffer_, static_cast<int>(sizeof buffer_));
        if (n > 0) return n;
        switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_WANT_READ:
                continue;
            case SSL_ERROR_WANT_WRITE:
                if (!wait_for(POLLOUT, write_timeout_)) return -1;
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            default:
                return -1;
        }
    }
}

ssize_t DeadlineStream::send_tls(const char* ptr, size_t size) {
    if (size == 0) return 0;
    // Stays fixed for the whole loop, because OpenSSL expects a retried SSL_write to repeat its
    // arguments. A 3 MiB write sends at most 1 MiB per call, and the caller goes on from the
    // returned count.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    for (;;) {
        ERR_clear_error();
        int n = SSL_write(ssl_, ptr, chunk);
        if (n > 0) return n;
        switch (SSL_get_error(ssl_, n)) {
            case SSL_ERROR_WANT_WRITE:
                if (!wait_for(POLLOUT, write_timeout_)) return -1;
                continue;
            case SSL_ERROR_WANT_READ:
                if (!wait_for(POLLIN, read_timeout_)) return -1;
                continue;
            default:
                return -1;
        }
    }
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (offset_ == buffered_) {
        ssize_t n = ssl_ ? receive_tls() : receive_plain();
        // Leaves offset_ equal to buffered_, so the next read goes to the connection again.
        if (n <= 0) return n;
        buffered_ = static_cast<size_t>(n);
        offset_ = 0;
    }
    size_t n = std::min(size, buffered_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (ssl_) return send_tls(ptr, size);
    if (!wait_for(POLLOUT, write_timeout_)) return -1;
    ssize_t n;
    do {
        // With MSG_NOSIGNAL a write to a closed connection fails with EPIPE instead of raising
        // SIGPIPE, which by default ends the process.
        n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip_and_port(addr, ip, port);
}

}  // namespace lumvale::server
