// The HTTP side of the reference server: a multi-threaded cpp-httplib
// server answering the sync protocol on top of Services.
#pragma once

#include <httplib.h>

#include <string>

#include "server/services.h"

namespace lumvale::server {

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Worker threads. A keep-alive connection holds one while it lives, so
    // this bounds the connections served at once (clients keep up to 16 each).
    int threads = 64;
};

// cpp-httplib's server, whose own stop() does nothing until the accept loop
// runs: a stop signal right after the listening line would be lost.
class Listener : public httplib::Server {
public:
    // Closes the listening socket: the accept loop ends, or never starts.
    void close_listener();
};

class SyncServer {
public:
    SyncServer(Services& services, const ServeOptions& options);
    ~SyncServer();

    // Binds the listening socket; gives the bound port.
    int bind();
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
