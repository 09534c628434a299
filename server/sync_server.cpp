#include "server/sync_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include "base/errors.h"
#include "diag/log.h"
#include "server/http_support.h"

namespace lumvale::server {

void Listener::close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

SyncServer::SyncServer(Services& services, const ServeOptions& options)
    : services_(services), options_(options) {
    // Generated now, before request threads could race to create it.
    services_.diag_key();
    services_.blobs.clear_tmp();

    int threads = std::max(options_.threads, 32);
    http_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    // Small answers go out at once instead of waiting for the peer's ACK.
    http_.set_tcp_nodelay(true);
    // A client's pooled connection serves many transfers.
    http_.set_keep_alive_max_count(1000000);
    http_.set_keep_alive_timeout(10);
    // Throttled clients may pause between pieces of a transfer.
    http_.set_read_timeout(300);
    http_.set_write_timeout(300);

    // Byte ranges are answered by send_blob itself (exactly the bytes
    // asked, 416 outside the content). The library would otherwise apply
    // the Range header a second time, also to error bodies. The request is
    // the library's own non-const object, handed over as const.
    http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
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

int SyncServer::bind() {
    if (options_.port == 0) return http_.bind_to_any_port(options_.host);
    return http_.bind_to_port(options_.host, options_.port) ? options_.port : -1;
}

bool SyncServer::run() { return http_.listen_after_bind(); }

void SyncServer::stop() { http_.close_listener(); }

}  // namespace lumvale::server
