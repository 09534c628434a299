// SHA-256 through the system's own implementation: OpenSSL's libcrypto on
// POSIX, the CNG provider (BCrypt) on Windows, where no OpenSSL is shipped.
// The streamed digests of files on demand and of transfers go through this
// class; the scan's file hashing (engine/paths.cpp) keeps a context per
// thread on libcrypto, reused from file to file, and is POSIX-only so far.
//
// One object hashes one message; it is not shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lumvale::platform {

class Sha256 {
public:
    // IoError "sha256: cannot set up the digest" when the system refuses.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(std::string_view piece);
    // 64 lowercase hex digits of everything added; call once.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumvale::platform
