/*
 * Runs BlobStore on real files in a TestDir. The cases check the stored bytes and digest for sizes
 * around CHUNK, that equal content ends as one file, and that tmp is empty after a finished, a
 * dropped and a cleaned-up upload. Each Writer sits in an inner scope, because its destructor does
 * part of the cleaning.
 */
#include "server/blob_store.h"

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "engine/paths.h"
#include "tests/support/test_dir.h"

namespace lumvale::server {
namespace {

TEST(BlobStoreTest, StoresUnderTheDigestAcrossChunkBoundaries) {
    TestDir dir;
    BlobStore store(dir.path() / "blobs", dir.path() / "tmp", false);
    // CHUNK - 1 stays in memory until finish(), CHUNK leaves finish() nothing more to write, and 3
    // * CHUNK + 17 makes three flushes and a rest of 17.
    for (std::size_t size : {std::size_t(0), std::size_t(5), CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK + 17}) {
        std::string content(size, '\0');
        // Neighbouring bytes differ, so a lost or repeated byte changes the content.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + size);
        BlobStore::Writer w(store);
        // Uneven pieces, as they come off a socket.
        for (std::size_t at = 0; at < size; at += 4000) {
            w.append(content.data() + at, std::min<std::size_t>(4000, size - at));
        }
        BlobInfo info = w.finish();
        EXPECT_EQ(info.sha256, sha256_hex(content)) << size;
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(read_file_text(store.path_of(info.sha256)), content) << size;
    }
    EXPECT_TRUE(dir.list("tmp").empty());
}

TEST(BlobStoreTest, EqualContentIsStoredOnce) {
    TestDir dir;
    BlobStore store(dir.path() / "blobs", dir.path() / "tmp", true);
    std::string big(2 * CHUNK + 3, 'x');
    for (int i = 0; i < 2; ++i) {
        BlobStore::Writer w(store);
        // The second round has already written two chunks to tmp when finish() finds the blob, so
        // its destructor must remove them.
        w.append(big.data(), big.size());
        EXPECT_EQ(w.finish().sha256, sha256_hex(big));
    }
    EXPECT_EQ(dir.list("blobs/" + sha256_hex(big).substr(0, 2)).size(), 1u);
    EXPECT_TRUE(dir.list("tmp").empty());
}

TEST(BlobStoreTest, AnAbandonedUploadLeavesNothing) {
    TestDir dir;
    BlobStore store(dir.path() / "blobs", dir.path() / "tmp", false);
    std::string big(2 * CHUNK, 'y');
    {
        BlobStore::Writer w(store);
        w.append(big.data(), big.size());
        EXPECT_FALSE(dir.list("tmp").empty());  // streamed to disk meanwhile
    }
    EXPECT_TRUE(dir.list("tmp").empty());
    EXPECT_FALSE(store.has(sha256_hex(big)));
}

TEST(BlobStoreTest, ClearTmpRemovesLeftovers) {
    TestDir dir;
    BlobStore store(dir.path() / "blobs", dir.path() / "tmp", false);
    dir.write("tmp/up-leftover", "partial");
    store.clear_tmp();
    EXPECT_TRUE(dir.list("tmp").empty());
}

}  // namespace
}  // namespace lumvale::server
