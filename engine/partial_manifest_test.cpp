/*
 * Tests the guard against partial lists with base and server maps made by small helpers. The table
 * crosses three states of the base with three local counts and two revisions while no entry is
 * live; the second test covers a live entry and completely empty lists.
 */
#include "engine/partial_manifest.h"

#include <gtest/gtest.h>

#include "engine/paths.h"

using namespace lumvale;

namespace {

ManifestEntry tombstone(const std::string& path) {
    ManifestEntry e;
    e.path = path;
    e.sha256 = sha256_digest_of("a");
    e.deleted = true;
    return e;
}

// Built from the tombstone, so both kinds have the same digest and differ in the deleted flag,
// size and time.
ManifestEntry live_entry(const std::string& path) {
    ManifestEntry e = tombstone(path);
    e.deleted = false;
    e.size = 1;
    e.mtime = 1;
    return e;
}

FileMap base_of(std::initializer_list<const char*> paths) {
    FileMap m;
    for (const char* p : paths) m[p] = FileRecord{sha256_digest_of("a"), 1, 1};
    return m;
}

RemoteMap remote_of(std::initializer_list<ManifestEntry> entries) {
    RemoteMap m;
    for (const auto& e : entries) m[e.path] = e;
    return m;
}

// How far the server's list accounts for the base: no base records at all, one of two paths
// mentioned, or both.
enum class Base { none, some_covered, all_covered };

struct Case {
    Base base;
    std::size_t local;  // 0: none; 2: the tracked a.txt and b.txt; 3: those and a new file
    std::int64_t max_rev;
    bool refused;
};

}  // namespace

TEST(ManifestLooksPartial, ListWithoutLiveEntries) {
    // The server's list holds tombstones only: a.txt always, b.txt only when
    // every base record is covered.
    const Case cases[] = {
        {Base::none, 0, 0, false},         {Base::none, 0, 4, false},
        {Base::none, 2, 0, false},         {Base::none, 2, 4, false},
        {Base::none, 3, 0, false},         {Base::none, 3, 4, false},
        {Base::some_covered, 0, 0, false}, {Base::some_covered, 0, 4, false},
        {Base::some_covered, 2, 0, false}, {Base::some_covered, 2, 4, true},
        {Base::some_covered, 3, 0, false}, {Base::some_covered, 3, 4, true},
        {Base::all_covered, 0, 0, false},  {Base::all_covered, 0, 4, false},
        {Base::all_covered, 2, 0, false},  {Base::all_covered, 2, 4, false},
        {Base::all_covered, 3, 0, false},  {Base::all_covered, 3, 4, false},
    };
    for (const auto& c : cases) {
        FileMap base = c.base == Base::none ? FileMap{} : base_of({"a.txt", "Docs/b.txt"});
        RemoteMap remote = c.base == Base::all_covered ? remote_of({tombstone("a.txt"), tombstone("Docs/b.txt")})
                                                       : remote_of({tombstone("a.txt")});
        // The live count is passed as 0 to match the lists built above, which hold tombstones
        // only; the function does not count live entries itself.
        EXPECT_EQ(manifest_looks_partial(c.local, 0, c.max_rev, base, remote), c.refused)
            << "base=" << static_cast<int>(c.base) << " local=" << c.local << " max_rev=" << c.max_rev;
    }
}

TEST(ManifestLooksPartial, AnyLiveEntryOrAnEmptyListWithoutRevisionsIsTakenAsItStands) {
    FileMap base = base_of({"a.txt", "b.txt"});
    // Both base paths are missing from this list, yet the single live entry is enough for it to be
    // accepted.
    EXPECT_FALSE(manifest_looks_partial(2, 1, 9, base, remote_of({live_entry("c.txt")})));
    // The same base and the same empty list give opposite answers here and in the next check; only
    // max_rev changes, from 0 to 9.
    EXPECT_FALSE(manifest_looks_partial(2, 0, 0, base, RemoteMap{}));
    EXPECT_TRUE(manifest_looks_partial(2, 0, 9, base, RemoteMap{})) << "an empty list with revisions stays refused";
}
