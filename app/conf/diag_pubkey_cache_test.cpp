/*
 * Drives the key cache against real configuration files in temporary folders. The first test
 * starts each case from a file that already holds a key; the second covers a missing file and a
 * path that cannot be written.
 */
#include "app/conf/diag_pubkey_cache.h"

#include <gtest/gtest.h>

#include "app/conf/app_conf.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;

TEST(CacheDiagPubkey, StoresANewNonEmptyKeyAndKeepsOtherKeys) {
    const json old_key = {{"n", "b2xk"}, {"e", 65537}};
    const json new_key = {{"n", "bmV3"}, {"e", 65537}};
    // Only the first case changes the file. The others must leave old_key in place, whether the
    // answer lacks a key, carries a malformed one or is not an object at all.
    struct Case {
        const char* name;
        json info;
        json stored_key;  // null: no key stored afterwards
    } cases[] = {
        {"new key", {{"username", "a"}, {"diag_pubkey", new_key}}, new_key},
        {"same key", {{"diag_pubkey", old_key}}, old_key},
        {"no key in the answer", {{"username", "a"}}, old_key},
        {"empty modulus", {{"diag_pubkey", {{"n", ""}, {"e", 65537}}}}, old_key},
        {"modulus not text", {{"diag_pubkey", {{"n", 5}, {"e", 65537}}}}, old_key},
        {"key not an object", {{"diag_pubkey", "bmV3"}}, old_key},
        {"null key", {{"diag_pubkey", nullptr}}, old_key},
        {"answer not an object", json::array({1}), old_key},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps a key stored by one from reaching the next.
        TestDir home;
        auto file = home.path() / ".lumvale-app.json";
        save_app_conf({{"root", "/r"}, {"diag_pubkey", old_key}}, file);
        _cache_diag_pubkey(c.info, file);
        json conf = load_app_conf(file);
        EXPECT_EQ(conf["diag_pubkey"], c.stored_key) << c.name;
        // The unrelated root entry shows that the update changes one key and does not replace the
        // whole configuration.
        EXPECT_EQ(conf["root"], "/r") << c.name;
    }
}

TEST(CacheDiagPubkey, FirstKeyOnAFreshComputerAndNeverFails) {
    TestDir home;
    auto file = home.path() / ".lumvale-app.json";
    // Here e is text, unlike in the cases above: only n is inspected, and the object is stored as
    // it came.
    json key = {{"n", "bmV3"}, {"e", "65537"}};
    _cache_diag_pubkey({{"diag_pubkey", key}}, file);
    EXPECT_EQ(load_app_conf(file), json({{"diag_pubkey", key}}));

    // A regular file stands where a folder is needed, so conf.json cannot be created below it.
    home.write("blocker", "x");
    EXPECT_NO_THROW(_cache_diag_pubkey({{"diag_pubkey", key}}, home.path() / "blocker" / "conf.json"));
}
