#include "engine/sha256_stream.h"

#include "platform/sha256.h"

namespace lumvale {

// The digest itself is the platform's: OpenSSL on POSIX, CNG on Windows.
struct Sha256Stream::Context {
    platform::Sha256 digest;
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view piece) {
    ctx_->digest.add(piece);
    size_ += static_cast<std::int64_t>(piece.size());
}

std::string Sha256Stream::hex() { return ctx_->digest.hex(); }

}  // namespace lumvale
