/*
 * Tests the probe on loopback sockets, so the results don't depend on an outside network: one port
 * listens, another was just closed, and the refused one is listed first.
 */
#include "engine/connectivity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumvale;

namespace {
// A listening socket on 127.0.0.1; returns its port.
int listen_loopback(int* fd_out) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, and getsockname below reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *fd_out = fd;
    return ntohs(sa.sin_port);
}
}  // namespace

TEST(InternetUp, FirstReachableAddressWinsAndRefusalsFallThrough) {
    int open_fd = -1;
    int open_port = listen_loopback(&open_fd);
    int closed_fd = -1;
    int closed_port = listen_loopback(&closed_fd);
    ::close(closed_fd);  // nothing listens there any more: refused
    EXPECT_TRUE(internet_up_via({{"127.0.0.1", closed_port}, {"127.0.0.1", open_port}}, 1.0));
    // The second entry isn't an IPv4 address, so it fails before a socket is opened.
    EXPECT_FALSE(internet_up_via({{"127.0.0.1", closed_port}, {"not-an-address", 1}}, 1.0));
    EXPECT_FALSE(internet_up_via({}, 1.0));
    ::close(open_fd);
    EXPECT_EQ(internet_probe_addresses().size(), 3u);
}
