// Certificate authorities trusted besides the system's: a PEM bundle named
// by the environment variable LUMVALE_CA_BUNDLE, for a company authority
// the user cannot install system-wide. The system store stays trusted;
// certificate checks themselves are never switched off.
//
// Threading: safe from any thread; the bundle is read once per path and
// kept for the life of the process.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace lumvale {

inline constexpr const char* CA_BUNDLE_ENV = "LUMVALE_CA_BUNDLE";

// The bundle's path, or nothing when the variable is unset or empty.
std::optional<std::string> extra_authorities_path();

// Adds the bundle's certificates to the context's trust store. False when
// the bundle cannot be read or holds no certificate (the connection must
// then fail: the user asked for an authority that is not there).
bool add_extra_authorities(SSL_CTX* ctx, const std::string& path);

}  // namespace lumvale
