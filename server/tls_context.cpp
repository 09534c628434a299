#include "server/tls_context.h"

#include <openssl/err.h>

#include <stdexcept>
#include <string>

namespace lumvale::server {

namespace {

// OpenSSL's reason for the failure, its queue cleared.
std::string openssl_reason() {
    unsigned long code = ERR_peek_error();  // the first: the cause, not "PEM lib"
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(code);
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::load(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("TLS: cannot create a context: " + openssl_reason());
    std::shared_ptr<TlsContext> owned(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes may go out in part; the connection's stream sends the rest.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
        throw std::runtime_error("TLS certificate " + cert.string() + ": " + openssl_reason());
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS key " + key.string() + ": " + openssl_reason());
    if (SSL_CTX_check_private_key(ctx) != 1)
        throw std::runtime_error("TLS key " + key.string() + " does not belong to the certificate " + cert.string());
    return owned;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

}  // namespace lumvale::server
