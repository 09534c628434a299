// What `serve` prints after its "listening on HOST:PORT" line: the address
// clients use and the commands a newcomer runs next (an account, its
// access, a linked device and a sync folder), ready to copy and paste.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale::server {

struct ServeBannerFacts {
    std::string host;            // as given to --host
    int port = 0;                // the bound port
    std::filesystem::path data;  // the data folder, absolute
    std::string program;         // argv[0], the program as invoked
    bool tls = false;            // served over HTTPS (--tls-cert)
};

// Lines ending in "\n"; the first reads "Server address: http://HOST:PORT"
// (https:// when served over TLS).
std::string serve_banner(const ServeBannerFacts& facts);

// The server's address for clients: a wildcard host ("0.0.0.0", "::") is
// reached on this computer through loopback.
std::string server_url(const std::string& host, int port, bool tls = false);

// A word the shell reads back as it is: left bare when it holds only safe
// characters, else in single quotes.
std::string shell_word(const std::string& text);

}  // namespace lumvale::server
