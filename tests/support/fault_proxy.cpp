/*
 * Relays HTTP between a client and a server on loopback and disturbs chosen requests by script.
 * The acceptor thread hands each connection to a worker, which reads the request head, lets pick
 * choose a rule by the request line, and then runs pump_request and pump_answer side by side, one
 * for each direction. mutex_ guards the script, the counts, the history, the hold state and the
 * set of open sockets, and cv_ wakes holds, pauses and wait_held. Shutting a socket down is how
 * one thread ends another's blocked read.
 */
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace lumvale {

namespace {

constexpr std::size_t HEAD_MAX = 256 * 1024;
constexpr std::size_t PIECE = 64 * 1024;

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole test process. send may take fewer bytes than asked, hence the loop.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Bytes read, 0 at the end or on any failure (both end the direction).
std::size_t recv_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The request head with the client's own Connection header replaced by
// "Connection: close": one request per connection.
std::string closing_head(const std::string& head) {
    // A rule is picked once per connection, so a second request on a kept-alive connection would
    // slip past the script. For a head with "Host: a" and "Connection: keep-alive", the Host line
    // stays and the other gives way to "Connection: close".
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty()) break;
        if (lower(line).rfind("connection:", 0) == 0) continue;
        out += line + "\r\n";
    }
    return out + "Connection: close\r\n\r\n";
}

int connect_upstream(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::pass: return "pass";
        case Fault::reset: return "reset";
        case Fault::drop_answer: return "drop_answer";
        case Fault::stall: return "stall";
        case Fault::truncate_answer: return "truncate_answer";
        case Fault::truncate_request: return "truncate_request";
        case Fault::drip: return "drip";
        case Fault::hold_request: return "hold_request";
    }
    return "?";
}

// One client connection and its upstream. The fds are closed only by the
// connection's own thread, after both directions ended.
struct FaultProxy::Conn {
    int client = -1;
    int upstream = -1;
};

FaultProxy::FaultProxy(int upstream_port) : upstream_port_(upstream_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fault proxy: socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A small receive window keeps the client's read-ahead of an upload
    // small, so a held upload has read little of its file.
    int rcvbuf = 64 * 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // sin_port stays 0, so the system picks a free port, which getsockname reads back below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fault proxy: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, when the socket listens and port_ is known, since the thread uses this object
    // at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
    {
        // Setting the flag and shutting the sockets down under one lock leaves no gap: a socket
        // tracked later finds stopping_ set and is shut down by track.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // With the acceptor joined, no new worker can appear, so the list taken below is complete.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        // The workers are joined outside the lock, because each needs the mutex in untrack before
        // it can finish.
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

std::string FaultProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FaultProxy::set_script(std::vector<FaultRule> rules) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = std::move(rules);
}

int FaultProxy::count(Fault f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(f);
    return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> FaultProxy::history() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_;
}

bool FaultProxy::wait_held(int n, double timeout_s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // held_ only grows, so this counts the holds reached since construction, not those still
    // waiting. False means the timeout passed first.
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return held_ >= n; });
}

void FaultProxy::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set: a request that reaches its hold point after this goes straight on.
        released_ = true;
    }
    cv_.notify_all();
}

bool FaultProxy::pause_for(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Used in place of a plain sleep so that the destructor can cut the wait short; false tells
    // the caller to give up.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_; });
    return !stopping_;
}

void FaultProxy::track(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor may have gone through the set already; without this a late upstream socket
    // would stay open and keep its worker, and the join, waiting.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
    open_fds_.insert(fd);
}

void FaultProxy::untrack(int fd) {
    // Under the lock, so the destructor never shuts down a reused number.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
}

FaultRule FaultProxy::pick(const std::string& request_line) {
    std::lock_guard<std::mutex> lock(mutex_);
    FaultRule chosen;
    for (auto& r : rules_) {
        // The first matching rule with uses left wins, and a negative count never runs out. With
        // two matching rules of times 1 and -1, the first request takes the first rule and each
        // later one the second.
        if (r.times == 0 || request_line.find(r.match) == std::string::npos) continue;
        if (r.times > 0) --r.times;
        chosen = r;
        break;
    }
    counts_[chosen.fault] += 1;
    history_.push_back(std::string(fault_name(chosen.fault)) + " " + request_line);
    return chosen;
}

void FaultProxy::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up before it was accepted is no reason to stop listening.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        // Under the destructor's lock, so a connection is either in the set before the shutdown or
        // sees stopping_ here.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FaultProxy::serve(int client_fd) {
    Conn c;
    c.client = client_fd;
    auto reset_client = [&] {
        // Lingering for zero seconds makes the later close send a reset instead of an orderly end.
        linger lg{1, 0};
        ::setsockopt(c.client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    };

    std::string head;
    char buf[PIECE];
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < HEAD_MAX) {
        std::size_t n = recv_some(c.client, buf, sizeof buf);
        if (n == 0) break;
        head.append(buf, n);
    }
    // The client left early or the head grew too long. No rule is used up and nothing enters the
    // history.
    if (end == std::string::npos) {
        untrack(c.client);
        return;
    }
    // A read can run past the head; these first body bytes are handed to pump_request, which would
    // otherwise never see them.
    std::string body_start = head.substr(end + 4);
    head.resize(end + 4);
    FaultRule rule = pick(head.substr(0, head.find("\r\n")));

    if (rule.fault == Fault::reset) {
        reset_client();
        untrack(c.client);
        return;
    }
    c.upstream = connect_upstream(upstream_port_);
    // To the client an unreachable server looks like a reset, though the picked rule has already
    // been counted.
    if (c.upstream < 0) {
        reset_client();
        untrack(c.client);
        return;
    }
    track(c.upstream);
    std::string fwd = closing_head(head);
    if (send_all(c.upstream, fwd.data(), fwd.size())) {
        // Both directions must run at once: a client may wait for "100 Continue" before it sends
        // its body. The references captured here stay valid because the thread is joined before
        // serve returns.
        std::thread request([&] { pump_request(c, rule, std::move(body_start)); });
        pump_answer(c, rule);
        request.join();
    }
    // The linger option has to be set before untrack closes the socket, or the client would see an
    // orderly end.
    if (rule.fault == Fault::drop_answer || rule.fault == Fault::truncate_request) reset_client();
    untrack(c.upstream);
    untrack(c.client);
}

void FaultProxy::pump_request(Conn& c, const FaultRule& rule, std::string body_start) {
    std::int64_t sent = 0;
    bool held_once = false;
    auto hold = [&]() -> bool {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set before the wait, so forward skips the hold branch afterwards and lets the rest of
        // the body through.
        held_once = true;
        held_ += 1;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_ || stopping_; });
        return !stopping_;
    };
    // Forwards body bytes by the rule; false when the direction must end.
    auto forward = [&](const char* data, std::size_t n) -> bool {
        while (n > 0) {
            std::size_t take = n;
            if (rule.fault == Fault::truncate_request) {
                // With bytes = 100000 and pieces of 65536, the first goes out whole, the second is
                // cut to 34464, and the next byte ends the direction. A body no longer than the
                // limit is not cut.
                std::int64_t room = rule.bytes - sent;
                if (room <= 0) {
                    return false;
                }
                take = std::min<std::size_t>(n, static_cast<std::size_t>(room));
            } else if (rule.fault == Fault::hold_request && !held_once) {
                std::int64_t room = rule.bytes - sent;
                if (room <= 0) {
                    if (!hold()) return false;
                    continue;
                }
                take = std::min<std::size_t>(n, static_cast<std::size_t>(room));
            } else if (rule.fault == Fault::drip) {
                // At least one byte per step: a limit of 0 would take nothing and loop without
                // end.
                take = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<std::int64_t>(rule.bytes, 1)));
            }
            if (!send_all(c.upstream, data, take)) return false;
            sent += static_cast<std::int64_t>(take);
            data += take;
            n -= take;
            if (rule.fault == Fault::drip && !pause_for(rule.seconds)) return false;
        }
        return true;
    };
    bool open = body_start.empty() || forward(body_start.data(), body_start.size());
    char buf[PIECE];
    while (open) {
        // No Content-Length is looked at, so after the last body byte this waits until the client
        // closes or a socket is shut down.
        std::size_t n = recv_some(c.client, buf, sizeof buf);
        if (n == 0) break;
        open = forward(buf, n);
    }
    if (!open) {
        // A cut request: the server sees its request end early, the client
        // its connection die.
        ::shutdown(c.upstream, SHUT_RDWR);
        ::shutdown(c.client, SHUT_RDWR);
    } else {
        ::shutdown(c.upstream, SHUT_WR);
    }
}

void FaultProxy::pump_answer(Conn& c, const FaultRule& rule) {
    char buf[PIECE];
    // Only the answer is delayed; the request still flows to the server on the other thread.
    if (rule.fault == Fault::stall && !pause_for(rule.seconds)) {
        ::shutdown(c.client, SHUT_RDWR);
        return;
    }
    if (rule.fault == Fault::drop_answer) {
        // Let the server finish its answer, then give the client none of it.
        while (recv_some(c.upstream, buf, sizeof buf) > 0) {
        }
        ::shutdown(c.client, SHUT_RDWR);
        return;
    }
    // The answer head (after any "100 Continue") passes whole; body bytes by the rule.
    std::string pending;
    bool in_body = false;
    std::int64_t body_sent = 0;
    for (;;) {
        std::size_t n = recv_some(c.upstream, buf, sizeof buf);
        if (n == 0) break;
        pending.append(buf, n);
        while (!in_body) {
            std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) break;
            // "HTTP/1.1 100 Continue" starts with "HTTP/1.1 1" and a 200 answer does not. After an
            // interim head the search goes on, or the real head would be counted as body.
            bool interim = pending.rfind("HTTP/1.1 1", 0) == 0 || pending.rfind("HTTP/1.0 1", 0) == 0;
            if (!send_all(c.client, pending.data(), end + 4)) return;
            pending.erase(0, end + 4);
            if (!interim) in_body = true;
        }
        if (!in_body) continue;
        while (!pending.empty()) {
            std::size_t take = pending.size();
            if (rule.fault == Fault::truncate_answer) {
                // With bytes = 10 and 25 bytes pending, 10 are sent, then no room is left and both
                // connections are cut.
                std::int64_t room = rule.bytes - body_sent;
                if (room <= 0) {
                    ::shutdown(c.client, SHUT_RDWR);
                    ::shutdown(c.upstream, SHUT_RDWR);
                    return;
                }
                take = std::min<std::size_t>(take, static_cast<std::size_t>(room));
            } else if (rule.fault == Fault::drip) {
                take = std::min<std::size_t>(take, static_cast<std::size_t>(std::max<std::int64_t>(rule.bytes, 1)));
            }
            if (!send_all(c.client, pending.data(), take)) {
                ::shutdown(c.upstream, SHUT_RDWR);
                return;
            }
            pending.erase(0, take);
            body_sent += static_cast<std::int64_t>(take);
            if (rule.fault == Fault::drip && !pause_for(rule.seconds)) return;
        }
        // Cuts as soon as the limit is reached, even with nothing pending. Waiting for one more
        // byte would let an answer of exactly that length end normally; a limit of 0 cuts right
        // after the head.
        if (rule.fault == Fault::truncate_answer && body_sent >= rule.bytes) {
            ::shutdown(c.client, SHUT_RDWR);
            ::shutdown(c.upstream, SHUT_RDWR);
            return;
        }
    }
    // Body bytes are drained inside the loop, so what is left here is a head the server never
    // finished; it is passed on as it came.
    if (!pending.empty()) send_all(c.client, pending.data(), pending.size());
    ::shutdown(c.client, SHUT_WR);
}

}  // namespace lumvale
