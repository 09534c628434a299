// The server's listening socket, taken for this server alone.
//
// A second server started on a port that is in use fails here with the
// reason instead of sharing the port: with SO_REUSEPORT (cpp-httplib's
// default) two servers listened on one port, the kernel split the
// connections between them, and clients saw two different data folders.
#pragma once

#include <string>

namespace lumvale::server {

struct ListeningSocket {
    int fd = -1;
    int port = 0;  // the bound port; the free one picked for port 0
};

// A TCP socket bound to host:port (port 0: any free one) and listening with
// room for many pending connections, close-on-exec. Only SO_REUSEADDR is
// set, so a restarted server takes its port back at once from connections
// of its predecessor still in TIME_WAIT, while a live listener keeps it.
// Throws IoError carrying errno (EADDRINUSE for a taken port) whose text
// names the address and the reason.
ListeningSocket open_listening_socket(const std::string& host, int port);

}  // namespace lumvale::server
