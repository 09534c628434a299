// One client connection as cpp-httplib's Stream, with a bound on the time a
// request's line and headers may take in all. The library's own stream only
// bounds each wait for the next byte, so a client sending one header byte
// every few seconds held a request thread for ever.
//
// Over TLS (use_tls, after the handshake) the same bounds hold: the socket
// is non-blocking and every wait OpenSSL asks for goes through the same
// deadline-bounded poll.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>

namespace lumvale::server {

class DeadlineStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineStream(socket_t sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout);

    // The next request's line and headers must have arrived by `deadline`.
    void start_headers(Clock::time_point deadline) { header_deadline_ = deadline; }
    // The headers are in; the body's reads wait read_timeout each.
    void end_headers() { header_deadline_.reset(); }
    // Reads and writes go through this TLS connection from now on; the
    // socket must be non-blocking. Not owned.
    void use_tls(SSL* ssl) { ssl_ = ssl; }
    // Bytes already received and not yet read (a pipelined next request).
    bool has_buffered() const;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

private:
    // Waits for `events` on the socket at most `timeout`, cut at the header
    // deadline while one is set.
    bool wait_for(short events, std::chrono::milliseconds timeout) const;
    // One receive into buffer_: bytes, 0 at the end, -1 on failure or time-out.
    ssize_t receive_plain();
    ssize_t receive_tls();
    ssize_t send_tls(const char* ptr, size_t size);

    socket_t sock_;
    SSL* ssl_ = nullptr;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    std::optional<Clock::time_point> header_deadline_;
    char buffer_[4096];
    size_t buffered_ = 0;
    size_t offset_ = 0;
};

}  // namespace lumvale::server
