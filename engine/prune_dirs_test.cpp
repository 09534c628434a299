/*
 * Checks on real folders how far up the pruning climbs once a file is gone.
 */
#include "engine/prune_dirs.h"

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;

TEST(PruneEmptyDirs, StopsAtTheFirstNonEmptyFolderAndNeverRemovesTheRoot) {
    TestDir d;
    fs::path root = d.path() / "root";
    fs::create_directories(root / "a/b/c");
    d.write("root/a/keep.txt", "k");
    // The file itself need not exist, as only its parents are tried: c and b go, then keep.txt
    // holds a.
    prune_empty_dirs(root, "a/b/c/removed.txt");
    EXPECT_FALSE(fs::exists(root / "a/b"));
    EXPECT_TRUE(fs::exists(root / "a/keep.txt"));
    fs::create_directories(root / "solo");
    prune_empty_dirs(root, "solo/x.txt");
    EXPECT_FALSE(fs::exists(root / "solo"));
    prune_empty_dirs(root, "top.txt");
    EXPECT_TRUE(fs::exists(root));
    fs::remove(root / "a/keep.txt");
    // Removing a leaves the root without any entry.
    prune_empty_dirs(root, "a/x");
    EXPECT_TRUE(fs::exists(root)) << "the sync root stays even when it empties";
}
