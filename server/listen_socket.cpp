/*
 * Turns a host name and a port into one bound, listening TCP socket. open_listening_socket
 * resolves the host, tries the addresses in the resolver's order until one can be bound and
 * listened on, and reads the real port back from the kernel. Failures leave through refuse, which
 * throws IoError, so a returned ListeningSocket holds an open descriptor that the caller owns.
 */
#include "server/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/errors.h"

namespace lumvale::server {

namespace {

// An IPv6 literal gets brackets so its colons stay apart from the port's: "::1" and 80 give
// "[::1]:80".
std::string address_text(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

[[noreturn]] void refuse(const std::string& host, int port, int err, const std::string& reason) {
    if (err == EADDRINUSE) {
        throw IoError("port " + std::to_string(port) + " on " + host + " is already in use (another server running?)",
                      err);
    }
    throw IoError("cannot listen on " + address_text(host, port) + ": " + reason, err);
}

// Needed for port 0, where the kernel picks the port; ntohs turns it from network to host byte
// order.
int bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

ListeningSocket open_listening_socket(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // getaddrinfo reports through its own codes; errno has a meaning only with EAI_SYSTEM, so
    // other failures carry 0.
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        refuse(host, port, rc == EAI_SYSTEM ? errno : 0, ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    // The first address that can be taken; the failure of the last one tried
    // otherwise (a host name may give an IPv6 and an IPv4 address).
    int err = 0;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (a->ai_family == AF_INET6) {
            // "::" takes IPv4 connections too.
            int no = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
        }
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            int bound = bound_port(fd);
            if (bound > 0) return {fd, bound};
        }
        // Saved before close, which may overwrite errno.
        err = errno;
        ::close(fd);
    }
    refuse(host, port, err, std::strerror(err));
}

}  // namespace lumvale::server
