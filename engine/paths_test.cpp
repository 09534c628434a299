/*
 * Pins the path rules, the generated names and the file hashes, mostly with tables of an input and
 * its expected result. Both overloads of path_within_any are held to the same table, and file
 * digests are checked against known values or against the digest of the same bytes in memory. Only
 * the hashing test touches the disk, in a directory of its own.
 */
#include "engine/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/errors.h"
#include "base/quote.h"
#include "tests/support/test_dir.h"

using namespace lumvale;

// Whole names and the "~$" prefix are matched with case, so "thumbs.db" and "Desktop.ini" are
// synced, while endings match in either case. "x~$y" and "notes.app.txt" hold a listed text in the
// wrong place.
TEST(IsIgnored, Table) {
    struct Case {
        const char* name;
        bool ignored;
    } cases[] = {
        {"Thumbs.db", true},      {"thumbs.db", false},     {"Report.TMP", true},
        {"~$budget.xlsx", true},  {"x~$y", false},          {".DS_Store", true},
        {".lumvale", true},       {"desktop.ini", true},    {"Desktop.ini", false},
        {"Photos.app", true},     {"notes.app.txt", false}, {"a.crdownload", true},
        {"b.PARTIAL", true},      {"Qt.framework", true},   {"plain.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ignored(c.name), c.ignored) << c.name;
}

TEST(DownloadTempName, OnlyMadeNamesAreRecognised) {
    std::string made = download_temp_name();
    EXPECT_TRUE(is_download_temp_name(made)) << made;
    EXPECT_TRUE(is_ignored(made)) << "never offered to the server: " << made;
    // With 12 characters out of 36 there are about 4.7e18 names, so two equal ones in a row mean
    // the random part does not vary.
    EXPECT_NE(download_temp_name(), made);
    // The rows that fail each miss one condition: the length after the prefix (7, 9, 12, 19 or 21
    // instead of 8 or 20), the lower-case letters and digits, or the prefix at the very start.
    struct Case {
        const char* name;
        bool temporary;
    } cases[] = {
        {".lumvale-dl-0a1b2c3d4e5f.partial", true},
        {".lumvale-dl-k3j9x0qa", true},                  // left by an earlier version
        {".lumvale-dl-k3j9x0q", false},
        {".lumvale-dl-notes.txt", false},                // a user's own file
        {".lumvale-dl-0a1b2c3d4e5f", false},             // no ending
        {".lumvale-dl-0a1b2c3d4e5.partial", false},      // one character short
        {".lumvale-dl-0a1b2c3d4e5fa.partial", false},    // one too many
        {".lumvale-dl-0A1B2C3D4E5F.partial", false},     // upper case is never made
        {".lumvale-dl-0a1b2c3d.e5f.partial", false},
        {"x.lumvale-dl-0a1b2c3d4e5f.partial", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_download_temp_name(c.name), c.temporary) << c.name;
        // Checked in this direction only: a name that is no temporary can still be ignored, as the
        // row one character short is by its ".partial" ending.
        if (c.temporary) {
            EXPECT_TRUE(is_ignored(c.name)) << c.name;
        }
    }
}

// "Docs2/x.txt" and "a/bc" share only leading characters with a folder, "a" is a parent of one,
// and "x/Docs" has the folder's name deeper down; none of them lies within.
TEST(PathWithinAny, WholeSegmentsOnly) {
    std::vector<std::string> folders{"Docs", "a/b"};
    PathSet folder_set(folders.begin(), folders.end());
    struct Case {
        const char* path;
        bool within;
    } cases[] = {{"Docs", true},   {"Docs/x.txt", true}, {"Docs2/x.txt", false}, {"a/b/c", true},
                 {"a/bc", false},  {"a", false},         {"x/Docs", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(path_within_any(c.path, folders), c.within) << c.path;
        EXPECT_EQ(path_within_any(c.path, folder_set), c.within) << c.path;
    }
    EXPECT_FALSE(path_within_any("Docs", std::vector<std::string>{}));
    EXPECT_FALSE(path_within_any("Docs", PathSet{}));
}

TEST(NormalizeRelpath, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"/x/y/", "x/y"},
        {"//", ""},
        {"Cafe\xcc\x81.txt", "Caf\xc3\xa9.txt"},  // NFD e + combining acute -> NFC é
        {"Caf\xc3\xa9.txt", "Caf\xc3\xa9.txt"},
        {std::string("bad\xff"), std::string("bad\xff")},  // not UTF-8: only separators change
    };
    // "//" has nothing left once the slashes go. The two spellings of the accented name must end
    // up as the same bytes, since the path is the key of a file in every map.
    for (const auto& c : cases) EXPECT_EQ(normalize_relpath(c.in), c.out) << c.in;
}

TEST(PathIsSafe, Table) {
    struct Case {
        // A string_view rather than a C string, so that the row with a NUL inside reaches the
        // function whole.
        std::string_view path;
        bool safe;
    } cases[] = {
        {"", false},     {"/etc", false},   {"\\etc", false},   {"a/../b", false},
        {"a//b", false}, {"./a", false},    {"c:x", false},     {"a\\..\\b", false},
        {"a/", false},   {"..", false},     {"a/b.txt", true},  {"...", true},
        {"a/.hidden", true},
        // A NUL ends the name at the system call: "a\0b" would write to "a".
        {std::string_view("Team/x.txt\0.bak", 16), false},
    };
    // Both separators are tried, since "a\..\b" climbs out of "a" just as "a/../b" does.
    for (const auto& c : cases) EXPECT_EQ(path_is_safe(c.path), c.safe) << quote_text(c.path);
}

TEST(TopFolder, Table) {
    EXPECT_EQ(top_folder("file.txt"), "");
    // A lone name has no "/" after it, so it counts as an entry at the top, not as a folder.
    EXPECT_EQ(top_folder("Docs"), "");
    EXPECT_EQ(top_folder("Docs/a/b.txt"), "Docs");
    EXPECT_EQ(top_folder("\\Docs\\a.txt"), "Docs");
}

TEST(PathIsIgnored, AnySegment) {
    EXPECT_TRUE(path_is_ignored("Apps/Photos.app/Contents/x"));
    EXPECT_TRUE(path_is_ignored("a/.lumvale/state.json"));
    // The empty segment between the two slashes is skipped, not treated as an ignored name.
    EXPECT_FALSE(path_is_ignored("a//b.txt"));
    EXPECT_FALSE(path_is_ignored("Docs/notes.app.txt"));
}

TEST(ConflictName, Table) {
    // The stamp is shown in local time, so the zone is fixed to get the same text on every
    // machine. tzset applies it, as localtime_r need not read TZ itself.
    setenv("TZ", "UTC", 1);
    tzset();
    double at = 1741356902;  // 2025-03-07 14:15:02 UTC
    struct Case {
        std::string path, out;
    } cases[] = {
        {"Docs/plan.xlsx", "Docs/plan (conflict from alpha 2025-03-07 141502).xlsx"},
        {"a/b.tar.gz", "a/b.tar (conflict from alpha 2025-03-07 141502).gz"},
        {"a/.profile", "a/.profile (conflict from alpha 2025-03-07 141502)"},
        {"a.b/noext", "a.b/noext (conflict from alpha 2025-03-07 141502)"},
        {"a/...", "a/... (conflict from alpha 2025-03-07 141502)"},
        {"top.txt", "top (conflict from alpha 2025-03-07 141502).txt"},
    };
    // The rows cover where the ending starts: the last dot of "b.tar.gz", and none for a leading
    // dot, a dot in a folder's name or a name of dots alone.
    for (const auto& c : cases) EXPECT_EQ(conflict_name(c.path, "conflict from alpha", at), c.out) << c.path;
    EXPECT_EQ(conflict_name("r.txt", "local copy", at), "r (local copy 2025-03-07 141502).txt");
}

TEST(Sha256File, KnownDigestsAndMultiBlockFiles) {
    TestDir dir;
    dir.write("empty", "");
    dir.write("abc", "abc");
    // Crosses the 1 MiB block boundary: must equal the digest of the same bytes in memory.
    std::string big(CHUNK * 2 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    dir.write("big", big);
    // Large files are read ahead on a second thread: sizes at and around the
    // point where that starts, and one ending exactly on a block boundary.
    std::string large(CHUNK * 9 + 5, '\0');
    // The i / 4093 term makes neighbouring blocks differ. i * 13 alone repeats every 256 bytes, so
    // all full blocks would be alike and a swapped or repeated one would leave the digest
    // unchanged.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 4093);
    // The first size is one byte below the read-ahead threshold and the second exactly on it. The
    // last two end on a block boundary and in a block of 5 bytes.
    for (std::size_t size : {CHUNK * 8 - 1, CHUNK * 8, CHUNK * 9, CHUNK * 9 + 5}) {
        std::string name = "large-" + std::to_string(size);
        dir.write(name, large.substr(0, size));
        EXPECT_EQ(sha256_file(dir.path() / name), sha256_hex(std::string_view(large).substr(0, size))) << size;
    }
    EXPECT_EQ(sha256_file(dir.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(dir.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file(dir.path() / "big"), sha256_hex(big));
    // Opening fails before anything is hashed, and the failure must come out as IoError, not as
    // the digest of an empty file.
    EXPECT_THROW(sha256_file(dir.path() / "missing"), IoError);
}
