// The HTTP side of the reference server: a multi-threaded cpp-httplib
// server answering the sync protocol on top of Services.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/services.h"
#include "server/tls_context.h"

namespace lumvale::server {

inline constexpr int DEFAULT_PORT = 8765;

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = DEFAULT_PORT;  // 0: any free port
    // Worker threads started at once. A keep-alive connection holds one
    // while it lives (clients keep up to 16 each); more are started while
    // none is free, up to MAX_REQUEST_THREADS.
    int threads = 64;
    // Both set: HTTPS with this PEM certificate chain and key; else plain HTTP.
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
};

inline constexpr int MAX_REQUEST_THREADS = 1024;
// A request's line and headers must arrive within this many seconds of its
// first byte being awaited; an idle keep-alive connection is closed after
// KEEP_ALIVE_SECONDS.
inline constexpr int HEADER_SECONDS = 10;
inline constexpr int KEEP_ALIVE_SECONDS = 10;

// cpp-httplib's server with three repairs: its own stop() does nothing
// until the accept loop runs (a stop signal right after the listening line
// would be lost); its own binding lets other servers share the port
// (SO_REUSEPORT) and listens with a backlog of 5, so a client opening its 16
// pooled connections at once may see some of them reset; and it bounds only
// each wait for a byte, not a request's headers as a whole, so clients
// trickling header bytes kept its threads for ever.
class Listener : public httplib::Server {
public:
    // Closes the listening socket: the accept loop ends, or never starts.
    void close_listener();
    // Accepts connections on this socket (listen_socket.h) instead of
    // binding one itself; owns it from now on.
    void use_listening_socket(int fd);
    // Every connection from now on speaks TLS with this context.
    void use_tls(std::shared_ptr<TlsContext> tls) { tls_ = std::move(tls); }
    // Called once a request's headers are read (from the pre-routing
    // handler, on the connection's thread): its body may take longer.
    static void headers_read();

private:
    // One connection: its keep-alive loop, each request's headers bounded
    // by HEADER_SECONDS.
    bool process_and_close_socket(socket_t sock) override;

    std::shared_ptr<TlsContext> tls_;
};

class SyncServer {
public:
    SyncServer(Services& services, const ServeOptions& options);
    ~SyncServer();

    // Serves on this listening socket (open_listening_socket) once run()
    // starts; owns it from now on.
    void listen_on(int fd);
    // Serves HTTPS with this context instead of plain HTTP; before run().
    void use_tls(std::shared_ptr<TlsContext> tls);
    // Serves until stop(); false when the server could not run. Returns
    // once the requests in progress are answered.
    bool run();
    // Stops accepting connections; safe from any thread, also before run().
    void stop();

private:
    Services& services_;
    ServeOptions options_;
    Listener http_;
};

void add_sync_routes(httplib::Server& http, Services& services);
void add_device_routes(httplib::Server& http, Services& services);

}  // namespace lumvale::server
