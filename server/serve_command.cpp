#include "server/serve_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "diag/log.h"
#include "server/listen_socket.h"
#include "server/serve_banner.h"
#include "server/services.h"

namespace lumvale::server {

int serve(const std::string& data, const ServeOptions& options, bool durable, const std::string& program) {
    // Stop signals are taken by one thread with sigwait; every other thread
    // (the request threads start below) inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The certificate and key first: a mistake there is told before anything
    // else happens.
    std::shared_ptr<TlsContext> tls;
    if (!options.tls_cert.empty()) tls = TlsContext::load(options.tls_cert, options.tls_key);
    // The port next: a server refused for a taken port must not touch the
    // data folder, which may be the running server's (its uploads in tmp/).
    ListeningSocket socket = open_listening_socket(options.host, options.port);
    Services services(data, system_clock(), ServiceOptions{.durable = durable});
    SyncServer server(services, options);
    server.listen_on(socket.fd);
    if (tls) server.use_tls(tls);
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    auto wait_for_stop = [&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
        // Requests in progress get a moment to finish; idle keep-alive
        // connections would hold the exit for their whole time-out. Leaving
        // without them is safe: whatever was acknowledged is committed.
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(2), [&] { return finished; })) {
            log.info("serve: stopped with idle connections still open");
            std::fflush(nullptr);
            std::_Exit(0);
        }
    };
    std::thread waiter;
    try {
        waiter = std::thread(wait_for_stop);
    } catch (const std::system_error& e) {
        // Without it no stop signal would be taken; refuse to serve rather than end abruptly.
        std::cerr << "lumvale-devserver: cannot start the stop-signal thread: " << e.what() << "\n";
        return 1;
    }
    const int port = socket.port;
    std::printf("listening on %s:%d\n", options.host.c_str(), port);
    std::fputs(
        serve_banner({.host = options.host,
                      .port = port,
                      .data = services.dir.root,
                      .program = program,
                      .tls = tls != nullptr})
            .c_str(),
        stdout);
    std::fflush(stdout);
    log.info("serve: data in %s, listening on %s:%d%s", services.dir.root.string(), options.host, port,
             tls ? " (HTTPS)" : "");
    bool ok = server.run();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ended.notify_all();
    // Wake the waiter when the server ended for another reason.
    kill(getpid(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}

}  // namespace lumvale::server
