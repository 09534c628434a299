// The start of a connection to the server's HTTPS port: the TLS handshake,
// bounded in time like a request's headers, and a plain answer for a client
// that speaks plain HTTP to that port.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>

namespace lumvale::server {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslConnection = std::unique_ptr<SSL, SslFree>;

struct TlsAccepted {
    SslConnection ssl;          // the connection, its socket made non-blocking; null on failure
    bool plain_http = false;    // the client spoke plain HTTP and was told so
};

// Waits until `deadline` for the client's first byte. A TLS handshake record
// goes on to the handshake; anything else is taken for plain HTTP and
// answered with "400 Bad Request" and a JSON `detail` that says HTTPS is
// needed (the words web servers use, so clients can recognise it). The
// caller closes the socket whatever the outcome.
TlsAccepted accept_tls(int sock, SSL_CTX* ctx, std::chrono::steady_clock::time_point deadline);

// The JSON text of that answer's `detail`.
inline constexpr const char* PLAIN_HTTP_ON_TLS_PORT = "The plain HTTP request was sent to HTTPS port";

}  // namespace lumvale::server
