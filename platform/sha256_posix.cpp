/*
 * Feeds the message through one OpenSSL digest context, which State owns from set-up to
 * destruction.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "base/errors.h"
#include "base/hex.h"

namespace lumvale::platform {

struct Sha256::State {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so this also holds after a failed allocation.
    ~State() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->md || EVP_DigestInit_ex(state_->md, EVP_sha256(), nullptr) != 1) {
        // state_ is already built, so throwing here still frees the context.
        throw IoError("sha256: cannot set up the digest");
    }
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view piece) { EVP_DigestUpdate(state_->md, piece.data(), piece.size()); }

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->md, digest, &len);
    return hex_lower(digest, len);
}

}  // namespace lumvale::platform
