#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "base/hex.h"

namespace lumvale::platform {

namespace {

constexpr ULONG DIGEST_SIZE = 32;

// The algorithm provider is opened once per process: opening it is the
// costly step, and a provider handle may serve any number of hashes.
BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
    }();
    return alg;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE alg = sha256_provider();
    // The system keeps the hash object's memory itself (null buffer, Windows 7 on).
    if (!alg || !BCRYPT_SUCCESS(::BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        state_->hash = nullptr;
        throw IoError("sha256: cannot set up the digest");
    }
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view piece) {
    // BCryptHashData takes a ULONG length: larger pieces go in parts.
    while (!piece.empty()) {
        const std::size_t n = std::min<std::size_t>(piece.size(), ULONG_MAX);
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                         static_cast<ULONG>(n), 0);
        piece.remove_prefix(n);
    }
}

std::string Sha256::hex() {
    UCHAR digest[DIGEST_SIZE] = {};
    ::BCryptFinishHash(state_->hash, digest, DIGEST_SIZE, 0);
    return hex_lower(digest, DIGEST_SIZE);
}

}  // namespace lumvale::platform
