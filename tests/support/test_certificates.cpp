/*
 * Builds a small certificate authority and a server certificate in memory with OpenSSL and writes
 * them as PEM files. make_test_certificates turns the wanted fault into the names, validity and
 * signer it hands to make_cert, which fills in the fields, adds the extensions and signs. Keys and
 * certificates are held by unique_ptr, so they are freed as well when check throws half-way.
 */
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace lumvale {

namespace fs = std::filesystem;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Adds one extension from its text form. The context carries both certificates because some values
// are computed from them, such as "hash" from the subject's public key.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy at the end (-1), so the extension made here still has to be
    // freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Offsets from the moment of creation: {-DAY, 30 * DAY} is valid from yesterday for another 30
// days.
struct Validity {
    long from_seconds;  // relative to now
    long to_seconds;
};

// A certificate for `subject_key` named `common_name`, signed by
// `issuer_key` (self-signed when `issuer` is null).
Cert make_cert(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key,
               bool authority, const char* alt_names, Validity validity, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.to_seconds);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumenvale tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A self-signed certificate takes its issuer name from itself, so the subject name must be
    // complete before this point.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // alt_names is used only for server certificates; an authority may pass null.
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    }
    // Hashes the public key, which therefore has to be set before.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()) > 0, "signing");
    return cert;
}

void write_pem(const fs::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "opening a certificate file");
    bool ok = PEM_write_X509(f, cert) == 1;
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // too, since buffered data may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    check(ok, "writing a certificate");
}

void write_key(const fs::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "opening a key file");
    // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
    // a prompt.
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(f) == 0 && ok;
    check(ok, "writing a key");
}

constexpr long DAY = 24 * 3600;

}  // namespace

std::string fault_name(CertificateFault fault) {
    switch (fault) {
        case CertificateFault::none: return "valid";
        case CertificateFault::self_signed: return "self-signed";
        case CertificateFault::unknown_ca: return "unknown-ca";
        case CertificateFault::wrong_host: return "wrong-host";
        case CertificateFault::expired: return "expired";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

TestCertificates make_test_certificates(const fs::path& dir, CertificateFault fault) {
    fs::create_directories(dir);
    const std::string stem = fault_name(fault);
    // The fault is part of each name, as in "expired-ca.pem", so several faults can share one
    // folder; the same fault again overwrites its files.
    TestCertificates out{dir / (stem + "-ca.pem"), dir / (stem + "-server.pem"), dir / (stem + "-server.key")};

    Key ca_key = new_key();
    // Made and written for every fault, even when it does not sign the server's certificate: a
    // client always gets an authority to trust.
    Cert ca = make_cert("Lumenvale test authority", ca_key.get(), nullptr, nullptr, true, nullptr,
                        {-DAY, 30 * DAY}, 1);
    write_pem(out.ca_cert, ca.get());

    Key server_key = new_key();
    const char* names = fault == CertificateFault::wrong_host ? "DNS:other.example" : "IP:127.0.0.1,DNS:localhost";
    // The expired range runs from three days ago to one day ago, so it has ended on any clock less
    // than a day off.
    const Validity valid = fault == CertificateFault::expired ? Validity{-3 * DAY, -DAY} : Validity{-DAY, 30 * DAY};
    Cert server;
    if (fault == CertificateFault::self_signed) {
        server = make_cert("127.0.0.1", server_key.get(), nullptr, nullptr, false, names, valid, 2);
    } else if (fault == CertificateFault::unknown_ca) {
        // This second authority is written to no file, so a client that trusts only ca_cert finds
        // no issuer for the server's certificate.
        Key other_key = new_key();
        Cert other = make_cert("Another authority", other_key.get(), nullptr, nullptr, true, nullptr,
                               {-DAY, 30 * DAY}, 3);
        server = make_cert("127.0.0.1", server_key.get(), other.get(), other_key.get(), false, names, valid, 2);
    } else {
        server = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), false, names, valid, 2);
    }
    write_pem(out.server_cert, server.get());
    write_key(out.server_key, server_key.get());
    return out;
}

}  // namespace lumvale
