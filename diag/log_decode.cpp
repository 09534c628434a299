/*
 * Turns a sealed log back into text in one pass over its lines. An envelope line is opened with
 * the RSA key and yields a content key, which serves the following lines until another envelope
 * replaces it. Prefixed lines use the passphrase's key instead, and whatever does not open as a
 * token is copied through. The private key is parsed only at the first envelope, so a log without
 * one can be read with no private key at hand.
 */
#include "diag/log_decode.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>

#include "base/json_file.h"
#include "diag/base64.h"
#include "diag/diag_pubkey.h"
#include "diag/log_cipher.h"

namespace lumvale {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Refuses to prompt on the terminal for an encrypted PEM.
int no_password(char*, int, int, void*) { return -1; }

Pkey read_private_key(const std::string& pem) {
    // The BIO reads the PEM in place rather than copying it, so the string must outlive it.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                            BIO_free);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr) : nullptr;
    if (!key) throw LogDecodeError("the private key is not an unencrypted PEM private key");
    // The key is still a raw pointer here, so this path has to free it before throwing; ownership
    // passes to Pkey only at the return.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        throw LogDecodeError("the private key is not an RSA key");
    }
    return Pkey(key);
}

std::string open_envelope(EVP_PKEY* key, std::string_view envelope_b64) {
    std::optional<std::string> sealed = base64_decode(envelope_b64);
    if (!sealed) throw LogDecodeError("the envelope line is not base64");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t out_len = 0;
    // Both the OAEP digest and the MGF1 digest must match those used for sealing. The last call
    // passes no output buffer and only asks for the largest possible size.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len,
                         reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size()) != 1)
        throw LogDecodeError("cannot set up RSA-OAEP decryption");
    // The buffer starts at that upper bound, 256 bytes for a 2048-bit key. The second call sets
    // out_len to the real length, and the resize cuts the rest away.
    std::string key_bytes(out_len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(key_bytes.data()), &out_len,
                         reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size()) != 1)
        throw LogDecodeError("the envelope does not open with this private key");
    key_bytes.resize(out_len);
    if (key_bytes.size() != LOG_KEY_SIZE)
        throw LogDecodeError("the envelope holds no 32-byte content key");
    return key_bytes;
}

}  // namespace

std::string decode_log_text(std::string_view file_text, const LogDecodeKeys& keys) {
    const std::string fallback_key = log_key_from_passphrase(keys.passphrase);
    Pkey private_key;
    std::optional<std::string> content_key;
    std::string out;
    std::size_t pos = 0;
    while (pos < file_text.size()) {
        std::size_t end = file_text.find('\n', pos);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = file_text.substr(pos, end - pos);
        // When the last line has no newline this lands one past the end: "ab" gives end 2 and pos
        // 3, which stops the loop.
        pos = end + 1;
        // Done before the prefix tests so that the token handed on ends with its own last
        // character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        // Envelopes set state and add nothing to the output.
        if (line.substr(0, ENV_MAGIC.size()) == ENV_MAGIC) {
            if (keys.private_key_pem.empty())
                throw LogDecodeError("the log is sealed to the server's key: the private key is needed");
            if (!private_key) private_key = read_private_key(keys.private_key_pem);
            content_key = open_envelope(private_key.get(), line.substr(ENV_MAGIC.size()));
            continue;
        }
        std::optional<std::string> text;
        // Tested before the content key, so fallback lines inside a sealed file still open under
        // their own key.
        if (line.substr(0, ENC_PREFIX.size()) == ENC_PREFIX) {
            text = open_line_token(fallback_key, line.substr(ENC_PREFIX.size()));
        } else if (content_key) {
            text = open_line_token(*content_key, line);
        }
        // No text means no token, or no content key yet, and the line stays as written. Tokens
        // have no tag, so a wrong passphrase gives garbled text here, not an error.
        out += text ? *text : std::string(line);
        out += '\n';
    }
    return out;
}

std::string decode_log_file(const std::filesystem::path& path, const LogDecodeKeys& keys) {
    std::string text;
    try {
        text = read_file_text(path);
    } catch (const std::exception& e) {
        throw LogDecodeError(e.what());
    }
    return decode_log_text(text, keys);
}

}  // namespace lumvale
