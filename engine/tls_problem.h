// Plain words for a secure connection that failed: what is wrong with the
// server's certificate, or that the address and the server disagree about
// HTTPS, and what the user can do about it.
//
// The request errors keep their technical texts (the error wording and the
// log rely on them); these lines are what the console, the journal and the
// window show instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvale {

inline constexpr const char* TLS_UNTRUSTED_LINE =
    "The server's certificate is not trusted by this computer — ask your administrator for the company "
    "certificate.";
inline constexpr const char* TLS_EXPIRED_LINE =
    "The server's certificate has expired — ask your administrator to renew it.";
inline constexpr const char* TLS_NOT_YET_VALID_LINE =
    "The server's certificate is not valid yet — check this computer's date and time.";
inline constexpr const char* TLS_WRONG_HOST_LINE =
    "The server's certificate is for a different address — check the server address with your administrator.";
inline constexpr const char* TLS_NOT_HTTPS_LINE =
    "The server at this address does not speak HTTPS — check the server address with your administrator.";
inline constexpr const char* TLS_HTTPS_ONLY_LINE =
    "The server at this address speaks HTTPS only — start the server address with https://.";
inline constexpr const char* TLS_BAD_BUNDLE_LINE =
    "The certificate bundle named by LUMVALE_CA_BUNDLE cannot be read or holds no certificate — check "
    "that setting.";

// The line for an error text (a request error's, or an HTTP status error's
// with the server's reason) that shows one of these failures; nothing for
// any other text. Matching ignores case.
std::optional<std::string> tls_problem_line(std::string_view error_text);

}  // namespace lumvale
