/*
 * Tries TCP connections to a list of addresses, one after another, and stops at the first that
 * succeeds. Each attempt uses a non-blocking socket and poll, so the timeout applies per address:
 * with three silent addresses and 2 seconds each, the answer takes about 6 seconds.
 */
#include "engine/connectivity.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumvale {

const std::vector<ProbeAddress>& internet_probe_addresses() {
    static const std::vector<ProbeAddress> addresses = {
        {"1.1.1.1", 443}, {"8.8.8.8", 53}, {"9.9.9.9", 443}};
    return addresses;
}

namespace {

bool tcp_connects(const ProbeAddress& a, double timeout) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(a.port));
    // Only numeric IPv4 passes; a host name counts as unreachable without any lookup.
    if (::inet_pton(AF_INET, a.host.c_str(), &sa.sin_addr) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout * 1000));
        } while (r < 0 && errno == EINTR);
        if (r == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // A refused connection also wakes poll, so only an SO_ERROR of 0 means connected.
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool internet_up_via(const std::vector<ProbeAddress>& addresses, double timeout) {
    for (const auto& a : addresses) {
        if (tcp_connects(a, timeout)) return true;
    }
    return false;
}

bool internet_up(double timeout) { return internet_up_via(internet_probe_addresses(), timeout); }

}  // namespace lumvale
