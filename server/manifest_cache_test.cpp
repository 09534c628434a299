/*
 * Checks which lookups hit the cache, which entry is evicted, and that the gzip form decodes to
 * its text. Answers carry labels such as "user@5" that name view and version, so a wrong hit shows
 * in the text. gunzip inflates with zlib directly and so checks gzip_compress from outside.
 */
#include "server/manifest_cache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace lumvale::server {
namespace {

std::string gunzip(const std::string& data) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    // Inflates up to 4096 bytes a round; a cut-off stream ends the loop with Z_BUF_ERROR, and the
    // check after it then fails.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

TEST(ManifestCacheTest, AnAnswerIsReusedOnlyForItsViewAndVersion) {
    ManifestCache cache(2);
    Access user(false, {{"*", "rw"}, {"HR", "none"}});
    Access same_grants(false, {{"*", "rw"}, {"HR", "none"}});
    Access other(false, {{"*", "ro"}});
    Access admin(true, {});

    cache.keep(user, 5, "user@5");
    // A separate Access with equal grants hits, as grants are compared by value.
    EXPECT_EQ(cache.find(same_grants, 5)->json, "user@5");
    EXPECT_EQ(cache.find(user, 6), nullptr) << "a newer listing version";
    EXPECT_EQ(cache.find(user, 4), nullptr) << "an older listing version";
    EXPECT_EQ(cache.find(other, 5), nullptr) << "other grants";
    EXPECT_EQ(cache.find(admin, 5), nullptr) << "an administrator";

    cache.keep(user, 6, "user@6");
    EXPECT_EQ(cache.find(user, 5), nullptr) << "replaced by the newer answer";
    EXPECT_EQ(cache.find(user, 6)->json, "user@6");

    // Two views fit; a third evicts the one used least recently.
    cache.keep(admin, 6, "admin@6");
    // This lookup is also a use: it moves user behind admin, so keeping other evicts admin.
    EXPECT_NE(cache.find(user, 6), nullptr);
    cache.keep(other, 6, "other@6");
    EXPECT_EQ(cache.find(admin, 6), nullptr);
    EXPECT_EQ(cache.find(user, 6)->json, "user@6");
    EXPECT_EQ(cache.find(other, 6)->json, "other@6");
}

TEST(ManifestCacheTest, TheGzipFormDecodesToTheTextAndIsMadeOnce) {
    ManifestCache cache;
    std::string text = "{\"files\":[";
    for (int i = 0; i < 5000; ++i) text += "{\"path\":\"Team/f" + std::to_string(i) + ".txt\"},";
    text += "{}]}";
    auto answer = cache.keep(Access(false, {{"*", "rw"}}), 1, text);
    const std::string& first = cache.gzip_of(answer);
    // The paths repeat so much that a quarter of the size is a loose limit.
    EXPECT_LT(first.size(), text.size() / 4);
    EXPECT_EQ(gunzip(first), text);
    EXPECT_EQ(&cache.gzip_of(answer), &first);
    // Empty text still gives a complete gzip stream, which must decode to nothing.
    EXPECT_EQ(gunzip(gzip_compress("")), "");
}

}  // namespace
}  // namespace lumvale::server
