// Whether this computer reaches the internet at all, regardless of the sync
// server: lets the status lights tell "no internet" from "server down".
#pragma once

#include <string>
#include <vector>

namespace lumvale {

struct ProbeAddress {
    std::string host;  // numeric IPv4 address
    int port;
};

// The public resolvers of three providers, tried in this order:
// Cloudflare 1.1.1.1:443, Google 8.8.8.8:53, Quad9 9.9.9.9:443.
const std::vector<ProbeAddress>& internet_probe_addresses();

// True at the first address that accepts a TCP connection within `timeout`
// seconds (the connection is closed at once); false when none does.
bool internet_up(double timeout = 2.0);
bool internet_up_via(const std::vector<ProbeAddress>& addresses, double timeout);

}  // namespace lumvale
