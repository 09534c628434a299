// A loopback TCP proxy that breaks HTTP exchanges on purpose, for tests of
// what the client does when the network fails half-way.
//
//   DevServer server;
//   FaultProxy proxy(server.port());          // 127.0.0.1, free port
//   proxy.set_script({{"GET /api/v1/file", Fault::truncate_answer, 100}});
//   ... sync against proxy.url() ...
//   EXPECT_EQ(proxy.count(Fault::truncate_answer), 1);
//   proxy.pass_through();                      // faults stop
//
// Every client connection carries exactly one request: the proxy reads the
// request head, picks the first rule whose `match` is part of the request
// line ("PUT /api/v1/file?path=Docs%2Fa.txt HTTP/1.1") and still has uses
// left, and asks the server to close after its answer ("Connection: close"),
// so the client opens a new connection for its next request and each request
// meets the script on its own. Requests no rule matches pass unchanged.
//
// Threads: one accepting thread and two per connection (one per direction).
// All members are safe to call from the test's thread while connections run.
// The destructor cuts every open connection, ends held and stalled ones at
// once and joins all threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumvale {

enum class Fault {
    pass,              // forward both ways unchanged
    reset,             // reset the client's connection before the server sees the request
    drop_answer,       // the server gets the whole request and answers; the client gets a reset instead
    stall,             // the answer is held back `seconds` before it flows
    truncate_answer,   // the answer's head and `bytes` bytes of its body, then the connection closes
    truncate_request,  // the request head and `bytes` bytes of its body reach the server, then both sides are cut
    drip,              // bodies in both directions flow `bytes` bytes per `seconds`
    hold_request,      // `bytes` bytes of the request body reach the server, then it waits for release()
};

const char* fault_name(Fault f);

struct FaultRule {
    std::string match;      // part of the request line; "" matches every request
    Fault fault = Fault::pass;
    std::int64_t bytes = 0;  // body bytes let through (truncate_*, hold_request) or per step (drip)
    double seconds = 0;      // stall length, or drip interval
    int times = -1;          // requests it applies to; -1: all of them
};

class FaultProxy {
public:
    // Listens on 127.0.0.1 at a free port and forwards to 127.0.0.1:upstream_port.
    explicit FaultProxy(int upstream_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "http://127.0.0.1:PORT".
    std::string url() const;
    int port() const { return port_; }

    // Replaces the rules; counters and the history are kept.
    void set_script(std::vector<FaultRule> rules);
    // No more faults: every request passes.
    void pass_through() { set_script({}); }

    // How many requests met this fault (pass: requests no fault touched).
    int count(Fault f) const;
    // Every request seen, in order, as "<fault> <request line>".
    std::vector<std::string> history() const;

    // Waits until `n` requests in all have reached their hold (hold_request);
    // false when that did not happen within timeout_s.
    bool wait_held(int n, double timeout_s = 30);
    // Lets every held request go on (and any later one reaching its hold).
    void release();

private:
    struct Conn;
    void accept_loop();
    void serve(int client_fd);
    FaultRule pick(const std::string& request_line);
    void pump_request(Conn& c, const FaultRule& rule, std::string body_start);
    void pump_answer(Conn& c, const FaultRule& rule);
    // Sleeps up to `seconds`; false when the proxy is stopping.
    bool pause_for(double seconds);
    void track(int fd);
    void untrack(int fd);

    int upstream_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool released_ = false;
    int held_ = 0;
    std::vector<FaultRule> rules_;
    std::map<Fault, int> counts_;
    std::vector<std::string> history_;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
};

}  // namespace lumvale
