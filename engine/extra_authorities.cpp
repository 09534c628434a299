#include "engine/extra_authorities.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lumvale {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Free>>;

// Every certificate of a PEM file; empty when it cannot be read.
Certificates read_bundle(const std::string& path) {
    Certificates out;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        ERR_clear_error();
        return out;
    }
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
    ERR_clear_error();  // the end of the file reads as an error
    return out;
}

}  // namespace

std::optional<std::string> extra_authorities_path() {
    const char* path = std::getenv(CA_BUNDLE_ENV);
    if (!path || !*path) return std::nullopt;
    return std::string(path);
}

bool add_extra_authorities(SSL_CTX* ctx, const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, Certificates> bundles;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = bundles.find(path);
    if (it == bundles.end() || it->second.empty()) it = bundles.insert_or_assign(path, read_bundle(path)).first;
    if (it->second.empty()) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& cert : it->second) {
        // A certificate the store already holds is not an error.
        X509_STORE_add_cert(store, cert.get());
        ERR_clear_error();
    }
    return true;
}

}  // namespace lumvale
