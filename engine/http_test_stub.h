// A real HTTP server on 127.0.0.1 for the client's tests: canned answers
// for protocol corner cases the reference server would not produce (a 404
// with already_gone, a reset mid-body, a stall). Tests only.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumvale {

class HttpTestStub {
public:
    // threads: handler threads; each kept-alive client connection holds one.
    explicit HttpTestStub(std::size_t threads = 48) {
        server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        server.set_keep_alive_max_count(1000000);
        server.set_tcp_nodelay(true);  // answers go out at once, not after a delayed ACK
        server.set_keep_alive_timeout(30);
        int listening = -1;
        server.set_socket_options([&listening](socket_t sock) {
            httplib::default_socket_options(sock);
            listening = sock;
        });
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("stub: cannot bind 127.0.0.1");
        // The library listens with a backlog of 5: a burst of parallel
        // connects would lose SYNs and wait a second for each retry.
        ::listen(listening, SOMAXCONN);
    }
    // Serves the routes registered on `server` so far; register them all
    // first. The socket already listens, so no client can come too early.
    // Returns once the server runs: stop() on a server that has not started
    // its loop yet does nothing, and the loop would then never end.
    void start() {
        thread_ = std::thread([this] { server.listen_after_bind(); });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server.is_running()) {
            if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("stub: the server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~HttpTestStub() {
        release();
        server.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // For handlers that stall: waits until release() or `limit` passes.
    void hold(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        gate_.wait_for(lock, limit, [&] { return released_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        gate_.notify_all();
    }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool released_ = false;
};

}  // namespace lumvale
