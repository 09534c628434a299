#include "engine/sha256_stream.h"

#include <openssl/evp.h>

#include "base/errors.h"
#include "engine/paths.h"

namespace lumvale {

struct Sha256Stream::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
        throw IoError("sha256: cannot set up the digest");
    }
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view piece) {
    EVP_DigestUpdate(ctx_->md, piece.data(), piece.size());
    size_ += static_cast<std::int64_t>(piece.size());
}

std::string Sha256Stream::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    return hex_lower(digest, len);
}

}  // namespace lumvale
