#include "engine/tls_problem.h"

#include <array>
#include <cctype>
#include <utility>

namespace lumvale {

namespace {

// Markers in the texts OpenSSL and libcurl give (and, for plain HTTP sent to
// an HTTPS port, the texts common web servers answer with), first match
// wins: an expired certificate from an unknown authority says "expired".
constexpr std::array<std::pair<std::string_view, const char*>, 16> MARKERS = {{
    {"named by lumvale_ca_bundle", TLS_BAD_BUNDLE_LINE},
    {"certificate has expired", TLS_EXPIRED_LINE},
    {"certificate is not yet valid", TLS_NOT_YET_VALID_LINE},
    {"no alternative certificate subject name matches", TLS_WRONG_HOST_LINE},
    {"does not match target host name", TLS_WRONG_HOST_LINE},
    {"hostname mismatch", TLS_WRONG_HOST_LINE},
    {"self-signed certificate", TLS_UNTRUSTED_LINE},
    {"self signed certificate", TLS_UNTRUSTED_LINE},
    {"unable to get local issuer certificate", TLS_UNTRUSTED_LINE},
    {"unable to verify the first certificate", TLS_UNTRUSTED_LINE},
    {"certificate verify failed", TLS_UNTRUSTED_LINE},
    {"wrong version number", TLS_NOT_HTTPS_LINE},
    {"packet length too long", TLS_NOT_HTTPS_LINE},
    {"plain http request was sent to https port", TLS_HTTPS_ONLY_LINE},
    {"speaking plain http to an ssl-enabled server", TLS_HTTPS_ONLY_LINE},
    {"received http/0.9 when not allowed", TLS_HTTPS_ONLY_LINE},
}};

}  // namespace

std::optional<std::string> tls_problem_line(std::string_view error_text) {
    std::string lowered(error_text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [marker, line] : MARKERS) {
        if (lowered.find(marker) != std::string::npos) return std::string(line);
    }
    return std::nullopt;
}

}  // namespace lumvale
