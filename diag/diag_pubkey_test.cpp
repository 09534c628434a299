/*
 * Checks that the cached RSA public key is read from a configuration file and that a content key
 * can be sealed to it. The loader runs through a table of good and malformed configurations. The
 * header test goes from no configuration to a usable key, whose private half must recover the
 * content key, and then to a key too small for it.
 */
#include "diag/diag_pubkey.h"

#include <gtest/gtest.h>

#include "diag/base64.h"
#include "diag/testing_rsa_keys.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace tk = lumvale::testing_keys;

TEST(LoadDiagPubkey, ReadsTheCachedKeyOrNothing) {
    const std::string n_b64 = base64_encode("\xc3\x01\x02\x03");
    struct Case {
        const char* name;
        std::string conf;  // "" = no file
        bool found;
        // Big-endian. The largest exponent, 2^128 + 1, takes 17 bytes: 01, fifteen zeros, 01.
        // Values with zero bytes are built with explicit lengths, as a plain literal would end at
        // the first one.
        std::string e;  // expected exponent bytes
    } cases[] = {
        {"no file", "", false, ""},
        {"not JSON", "{\"diag_pubkey\": ", false, ""},
        {"not an object", "[1, 2]", false, ""},
        {"no key", "{\"interval\": 300}", false, ""},
        {"null key", "{\"diag_pubkey\": null}", false, ""},
        {"empty key", "{\"diag_pubkey\": {}}", false, ""},
        {"empty n", "{\"diag_pubkey\": {\"n\": \"\", \"e\": 65537}}", false, ""},
        {"n not base64", "{\"diag_pubkey\": {\"n\": \"@@@@\", \"e\": 65537}}", false, ""},
        {"n not text", "{\"diag_pubkey\": {\"n\": 12, \"e\": 65537}}", false, ""},
        {"no e", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\"}}", false, ""},
        {"e negative", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": -3}}", false, ""},
        {"e fraction", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": 3.5}}", false, ""},
        {"e boolean", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": true}}", false, ""},
        {"e not decimal", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": \"0x11\"}}", false, ""},
        {"e integer", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": 65537}}", true,
         std::string("\x01\x00\x01", 3)},
        {"e decimal text", "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": \"65537\"}}", true,
         std::string("\x01\x00\x01", 3)},
        {"e beyond 64 bits",
         "{\"diag_pubkey\": {\"n\": \"" + n_b64 + "\", \"e\": \"340282366920938463463374607431768211457\"}}",
         true, std::string("\x01", 1) + std::string(15, '\0') + "\x01"},
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps an earlier row's file from being found in the "no
        // file" case.
        TestDir dir;
        if (!c.conf.empty()) dir.write(".lumvale-app.json", c.conf);
        std::optional<DiagPubkey> key = _load_diag_pubkey(dir.path() / ".lumvale-app.json");
        ASSERT_EQ(key.has_value(), c.found) << c.name;
        // Absence was expected if the assertion above passed, so there are no fields to compare.
        if (!key) continue;
        EXPECT_EQ(key->n, "\xc3\x01\x02\x03") << c.name;
        EXPECT_EQ(key->e, c.e) << c.name;
    }
}

TEST(DiagHeader, SealsTheContentKeyToTheCachedKey) {
    TestDir dir;
    const auto conf = dir.path() / ".lumvale-app.json";
    const std::string content_key(32, '\x07');
    // Must run before the first write_app_conf, while the configuration file does not exist yet.
    EXPECT_FALSE(_diag_header(content_key, conf).has_value()) << "no key cached";

    tk::Pkey key = tk::generate_rsa(2048);
    tk::write_app_conf(conf, key.get());
    std::optional<std::string> header = _diag_header(content_key, conf);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->substr(0, 9), "LVDIAGv2 ");
    // 9 characters of prefix, then the 256-byte ciphertext of a 2048-bit key in base64: 86 groups
    // of 4 make 344.
    EXPECT_EQ(header->size(), 9u + 344u);
    EXPECT_EQ(tk::oaep_decrypt(key.get(), *base64_decode(header->substr(9))), content_key);

    // OAEP uses up two hash lengths plus two bytes of the modulus. With a 32-byte hash, 97 - 66
    // leaves 31 bytes, one short of the content key.
    tk::write_app_conf(conf, tk::generate_rsa(776).get());  // 97-byte modulus
    EXPECT_FALSE(_diag_header(content_key, conf).has_value());
}
