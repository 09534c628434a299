/*
 * Loads or creates the server's PEM key files and offers what is needed from them: an Ed25519
 * public key and signatures, and an RSA modulus and exponent, all binary values as base64. Both
 * key classes go through load_or_generate(), which settles on the key in the file and checks its
 * kind. OpenSSL objects are held by unique_ptr with matching deleters, so a throw from
 * openssl_fail() frees them.
 */
#include "server/keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <system_error>

#include "base/atomic_write.h"
#include "base/json_file.h"
#include "server/secrets.h"

namespace fs = std::filesystem;

namespace lumvale::server {

namespace {

[[noreturn]] void openssl_fail(const std::string& what) {
    char buf[256] = {0};
    // Takes the oldest error in OpenSSL's queue for this thread, usually the root cause.
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(what + ": " + buf);
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};

PkeyPtr read_private_pem(const fs::path& pem) {
    std::string text = read_file_text(pem);
    // The BIO reads straight from `text` without copying it, so `text` must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) openssl_fail("cannot read " + pem.string());
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) openssl_fail("cannot read the key in " + pem.string());
    return key;
}

void write_private_pem(const fs::path& pem, EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM is unencrypted and only the file's permissions guard it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        openssl_fail("cannot encode a key");
    }
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the write must finish before `bio` is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    AtomicWriteOptions opts;
    opts.owner_only = true;
    atomic_write(pem, std::string_view(data, static_cast<std::size_t>(n)), opts);
}

PkeyPtr generate(int type, int rsa_bits) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) openssl_fail("cannot set up key generation");
    // The size matters for RSA only; Ed25519 keys have a fixed size, and its caller passes 0.
    if (type == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), rsa_bits) != 1) {
        openssl_fail("cannot set the RSA key size");
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) openssl_fail("key generation failed");
    return PkeyPtr(raw);
}

// Two processes (the server and an admin command) may both find the key
// missing; the first file that lands wins and both then use it.
PkeyPtr load_or_generate(const fs::path& pem, int type, int rsa_bits) {
    std::error_code ec;
    if (!fs::exists(pem, ec)) {
        PkeyPtr fresh = generate(type, rsa_bits);
        // The key is written in full under a random name in the same folder, so another process
        // never sees a partial key at `pem`, and the hard link stays within one file system.
        fs::path tmp = pem;
        tmp += ".new-" + random_suffix();
        write_private_pem(tmp, fresh.get());
        // link() fails when the key already exists, so a key in use is never replaced.
        fs::create_hard_link(tmp, pem, ec);
        // This drops only the extra name; after a successful link the key lives on as `pem`.
        fs::remove(tmp);
    }
    // Read back even after generating, because another process may have won and `fresh` would then
    // be the wrong key. An existing file also keeps its own RSA size, whatever `rsa_bits` says.
    PkeyPtr key = read_private_pem(pem);
    if (EVP_PKEY_get_base_id(key.get()) != type) {
        throw std::runtime_error(pem.string() + " holds a key of another kind");
    }
    return key;
}

}  // namespace

ReleaseKey ReleaseKey::load_or_create(const fs::path& pem) {
    return ReleaseKey(load_or_generate(pem, EVP_PKEY_ED25519, 0));
}

std::string ReleaseKey::public_key_b64() const {
    unsigned char raw[64];
    // Goes in as the buffer's capacity and comes back as the real length, 32 for Ed25519.
    std::size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1) openssl_fail("cannot read the public key");
    return base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
}

std::string ReleaseKey::sign_b64(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest must be null: Ed25519 does its own hashing and signs the message in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) {
        openssl_fail("cannot set up signing");
    }
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        openssl_fail("signing failed");
    }
    return base64_encode(std::string_view(reinterpret_cast<char*>(sig), len));
}

DiagKey DiagKey::load_or_create(const fs::path& pem, int bits) {
    return DiagKey(load_or_generate(pem, EVP_PKEY_RSA, bits));
}

DiagKey::DiagKey(PkeyPtr key) : key_(std::move(key)) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &raw) != 1) openssl_fail("cannot read n");
    std::unique_ptr<BIGNUM, BnFree> n(raw);
    // BN_bn2bin writes big-endian without leading zeros, so a 1024-bit modulus takes exactly 128
    // bytes.
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(n.get())), '\0');
    BN_bn2bin(n.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    modulus_b64_ = base64_encode(bytes);
    // With a null pointer OpenSSL allocates a new number; otherwise it would write the exponent
    // into the one `n` owns, and both owners would free it.
    raw = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &raw) != 1) openssl_fail("cannot read e");
    std::unique_ptr<BIGNUM, BnFree> e(raw);
    exponent_ = static_cast<long long>(BN_get_word(e.get()));
}

}  // namespace lumvale::server
