// The reference server's TLS side: the certificate chain and private key it
// presents, loaded once at start-up into one OpenSSL context that every
// connection shares.
//
// Only TLS 1.2 and later are spoken. The files are read at start-up only; a
// renewed certificate takes a restart.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

namespace lumvale::server {

class TlsContext {
public:
    // Reads the PEM certificate chain (the server's certificate first) and
    // its PEM private key. Throws std::runtime_error naming the file and the
    // reason: unreadable, not a certificate or key, or a key that does not
    // belong to the certificate.
    static std::shared_ptr<TlsContext> load(const std::filesystem::path& cert, const std::filesystem::path& key);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return ctx_; }

private:
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
    SSL_CTX* ctx_;
};

}  // namespace lumvale::server
