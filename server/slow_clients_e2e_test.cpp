// Connections that hold the server's request threads without finishing a
// request: idle keep-alive ones and ones whose headers stall part-way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "server/testing/http_session.h"
#include "tests/support/devserver.h"

namespace lumvale::server {
namespace {

// A connected loopback socket that sent `text`; -1 when it could not connect.
int open_connection(int port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (!text.empty() && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Connections {
public:
    ~Connections() {
        for (int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
};

TEST(SlowClients, APingIsAnsweredWhileManyConnectionsStallAndStalledHeadersAreCut) {
    DevServer server;
    struct Crowd {
        const char* what;
        int count;
        std::string sent;
    } crowds[] = {
        {"idle", 100, ""},
        {"stalled request line", 75, "GET /api/v1/pi"},
        {"stalled headers", 75, "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a"},
    };
    Connections held;
    for (const auto& c : crowds) {
        for (int i = 0; i < c.count; ++i) {
            int fd = open_connection(server.port(), c.sent);
            ASSERT_GE(fd, 0) << c.what << " " << i;
            held.fds.push_back(fd);
        }
    }

    testing::Session user(server.port(), server.user_token());
    user.client().set_connection_timeout(60);
    user.client().set_read_timeout(60);
    EXPECT_EQ(user.get("/api/v1/ping").status, 200);

    // The server ends a request whose headers never complete: the stalled
    // connection sees it closed, long before this generous wait runs out.
    int stalled = held.fds.back();
    timeval wait{120, 0};
    ASSERT_EQ(::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
    char buf[512];
    ssize_t n;
    do {
        n = ::recv(stalled, buf, sizeof buf, 0);
    } while (n > 0 || (n < 0 && errno == EINTR));
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "recv: " << n << " errno " << errno;
    EXPECT_EQ(user.get("/api/v1/ping").status, 200);
}

}  // namespace
}  // namespace lumvale::server
