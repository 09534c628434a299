#include "server/sync_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/errors.h"
#include "diag/log.h"
#include "server/deadline_stream.h"
#include "server/growing_pool.h"
#include "server/http_support.h"
#include "server/tls_accept.h"

namespace lumvale::server {

void Listener::close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void Listener::use_listening_socket(int fd) {
    close_listener();
    svr_sock_ = fd;
}

namespace {

// The stream of the request this thread is reading.
thread_local DeadlineStream* current_stream = nullptr;

// Waits up to `seconds` for the next request to start; gives up early when
// the server stops, so idle connections do not hold its exit.
bool next_request_starts(const DeadlineStream& stream, time_t seconds, const std::atomic<socket_t>& listening) {
    using namespace std::chrono;
    if (stream.has_buffered()) return true;
    const socket_t sock = stream.socket();
    const auto until = steady_clock::now() + std::chrono::seconds(seconds);
    while (listening != INVALID_SOCKET) {
        auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0) return true;
    }
    return false;
}

}  // namespace

void Listener::headers_read() {
    if (current_stream) current_stream->end_headers();
}

bool Listener::process_and_close_socket(socket_t sock) {
    using namespace std::chrono;
    auto read_timeout = duration_cast<milliseconds>(seconds(read_timeout_sec_) + microseconds(read_timeout_usec_));
    auto write_timeout = duration_cast<milliseconds>(seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    // The listening socket is made here, not by the library, so the
    // library's no-delay setting never reaches the accepted ones: without it
    // an answer written in two pieces waits for the client's delayed ACK
    // (40 ms a request, which caps one connection at ~25 uploads a second).
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    DeadlineStream stream(sock, read_timeout, write_timeout);
    SslConnection ssl;
    if (tls_) {
        // The handshake is bounded like a request's headers.
        ssl = accept_tls(sock, tls_->get(), DeadlineStream::Clock::now() + seconds(HEADER_SECONDS)).ssl;
        if (!ssl) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return false;
        }
        stream.use_tls(ssl.get());
    }
    current_stream = &stream;
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!next_request_starts(stream, keep_alive_timeout_sec_, svr_sock_)) break;
        stream.start_headers(DeadlineStream::Clock::now() + seconds(HEADER_SECONDS));
        bool connection_closed = false;
        ok = process_request(stream, left == 1, connection_closed, nullptr);
        if (!ok || connection_closed) break;
    }
    current_stream = nullptr;
    if (ssl) SSL_shutdown(ssl.get());  // one try: the socket is non-blocking, the peer may be gone
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

SyncServer::SyncServer(Services& services, const ServeOptions& options)
    : services_(services), options_(options) {
    // Generated now, before request threads could race to create it.
    services_.diag_key();
    services_.blobs.clear_tmp();

    int threads = std::max(options_.threads, 32);
    http_.new_task_queue = [threads] {
        return new GrowingPool(static_cast<std::size_t>(threads),
                               static_cast<std::size_t>(std::max(threads, MAX_REQUEST_THREADS)));
    };
    // Small answers go out at once instead of waiting for the peer's ACK.
    http_.set_tcp_nodelay(true);
    // A client's pooled connection serves many transfers.
    http_.set_keep_alive_max_count(1000000);
    http_.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    // Throttled clients may pause between pieces of a transfer.
    http_.set_read_timeout(300);
    http_.set_write_timeout(300);

    // Byte ranges are answered by send_blob itself (exactly the bytes
    // asked, 416 outside the content). The library would otherwise apply
    // the Range header a second time, also to error bodies. The request is
    // the library's own non-const object, handed over as const.
    http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        Listener::headers_read();
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string reason = http_reason_phrase(res.status);
        int status = res.status;
        send_json(res, status, {{"detail", reason.empty() ? "HTTP " + std::to_string(status) : reason}});
        return httplib::Server::HandlerResponse::Handled;
    }));
    add_sync_routes(http_, services_);
    add_device_routes(http_, services_);
}

SyncServer::~SyncServer() { stop(); }

void SyncServer::listen_on(int fd) { http_.use_listening_socket(fd); }

void SyncServer::use_tls(std::shared_ptr<TlsContext> tls) { http_.use_tls(std::move(tls)); }

bool SyncServer::run() { return http_.listen_after_bind(); }

void SyncServer::stop() { http_.close_listener(); }

}  // namespace lumvale::server
