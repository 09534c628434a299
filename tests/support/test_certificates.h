// Certificates for tests of HTTPS: a throw-away certificate authority and a
// server certificate for 127.0.0.1 and localhost, written as PEM files,
// with the faults a client must refuse.
//
//   TestCertificates certs = make_test_certificates(dir.path());
//   DevServer server({.tls = certs});        // https://127.0.0.1:PORT
//   ScopedEnv trust("LUMVALE_CA_BUNDLE", certs.ca_cert.string());
#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

enum class CertificateFault {
    none,         // signed by the authority, valid now, for 127.0.0.1 and localhost
    self_signed,  // the server's certificate signs itself
    unknown_ca,   // signed by another authority than ca_cert
    wrong_host,   // valid, but for other.example only
    expired,      // signed by the authority, expired yesterday
};

struct TestCertificates {
    std::filesystem::path ca_cert;      // the authority a client is told to trust
    std::filesystem::path server_cert;  // the server's certificate chain
    std::filesystem::path server_key;   // its private key
};

// Writes the files into `dir` (created when missing) with names that say
// the fault. Throws std::runtime_error when OpenSSL fails.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        CertificateFault fault = CertificateFault::none);

std::string fault_name(CertificateFault fault);

}  // namespace lumvale
