/*
 * Lets the kernel pick a free loopback port and gives it up again, and polls the transfer file of
 * a sync root from the calling thread.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/store.h"
#include "engine/transfer_file.h"

namespace lumvale {

int refused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    // Port 0 in the bind asked for any free port; getsockname wrote the chosen one back, in
    // network byte order.
    return ntohs(sa.sin_port);
}

bool wait_for_active_transfer(const std::filesystem::path& root) {
    for (int i = 0; i < 3000; ++i) {
        auto t = load_transfer(Store(root.string()));
        // An active transfer with nothing in "recent" yet does not count, so polling goes on.
        if (t && (*t)["active"] == true && !(*t)["recent"].empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace lumvale
