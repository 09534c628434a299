/*
 * Runs the scanner against real folders built in a temporary directory and compares the files,
 * folders, hashes and skipped paths it returns with hand-written expectations. A case lays out a
 * tree, scans it, then sorts what came back as a vector or map, since several threads walk the
 * tree and listing order is not fixed. Cases about permissions or missing threads run their scan
 * inside a helper that takes a lambda, which answers with a bool. Permissions taken away for a
 * case are given back after the scan.
 */
#include "engine/scan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/errors.h"
#include "engine/paths.h"
#include "tests/support/no_new_threads.h"
#include "tests/support/test_dir.h"
#include "tests/support/unprivileged.h"

namespace fs = std::filesystem;
using namespace lumvale;

namespace {

// Splits t into whole seconds and the remaining nanoseconds: 1700000000.25 becomes 1700000000 and
// 250000000. The access time gets the same value.
void set_mtime(const fs::path& p, double t) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Sorted, so a comparison does not depend on the map's iteration order.
std::vector<std::string> keys(const FileMap& m) {
    std::vector<std::string> out;
    for (auto& kv : m) out.push_back(kv.first);
    std::sort(out.begin(), out.end());
    return out;
}

// These look the same on screen but differ in bytes: the first is e followed by cc 81 (10 bytes in
// all), the second has c3 a9 (9 bytes). The dot after each escape matters, because a hex digit
// there would be read as part of the escape.
const std::string NFD_NAME = "Cafe\xcc\x81.txt";  // é decomposed
const std::string NFC_NAME = "Caf\xc3\xa9.txt";   // é composed

}  // namespace

TEST(ScanTree, SkipsIgnoredNamesAndFoldersButKeepsLookalikes) {
    TestDir d;
    d.write("a.txt", "1");
    d.write("Thumbs.db", "x");
    // Differs from the ignored name above only in case, so this needs a file system that tells the
    // two apart.
    d.write("thumbs.db", "kept");
    d.write("Photos.app/Contents/inner.txt", "x");
    d.write("notes.app.txt", "kept");
    d.write(".lumvale/state.json", "{}");
    d.write("sub/~$lock.docx", "x");
    d.write("sub/deep/b.bin", "22");
    std::vector<std::string> got;
    for (auto& e : scan_tree(d.path())) got.push_back(e.relpath);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "notes.app.txt", "sub/deep/b.bin", "thumbs.db"}));
}

TEST(ScanTree, FollowsFileLinksSkipsDanglingAndNeverEntersFolderLinks) {
    TestDir d;
    d.write("real/f.txt", "abc");
    fs::create_symlink(d.path() / "real/f.txt", d.path() / "link.txt");
    fs::create_symlink(d.path() / "nowhere", d.path() / "dangling.txt");
    fs::create_directory_symlink(d.path() / "real", d.path() / "dirlink");
    std::vector<std::string> got;
    for (auto& e : scan_tree(d.path())) {
        got.push_back(e.relpath);
        // Both files found are 3 bytes: link.txt reports the size of its target "abc", not the
        // length of the path stored in the link.
        EXPECT_EQ(e.size, 3);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"link.txt", "real/f.txt"}));
    // The folder link appears here although the scan never enters it, which is why f.txt was not
    // found a second time through dirlink.
    auto dirs = scan_local_dirs(d.path());
    EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.end()),
              (std::vector<std::string>{"dirlink", "real"}));
}

using Unseen = std::vector<std::pair<std::string, std::string>>;

TEST(ScanTree, FoldersItCannotSeeIntoAreReportedNotMissing) {
    TestDir d;
    d.write("open/a.txt", "a");
    d.write("closed/b.txt", "b");
    d.write("closed/sub/c.txt", "c");
    d.write("unsearchable/d.txt", "d");
    d.write("real/e.txt", "e");
    fs::create_directory_symlink(d.path() / "real", d.path() / "open/linked");
    // With no permissions the folder cannot even be opened, so closed/sub is never discovered and
    // only "closed" itself is reported below.
    fs::permissions(d.path() / "closed", fs::perms::none);
    // Listable but not searchable: the names show, their status does not.
    // (As root, the check runs as another user, the one this mode is for.)
    fs::permissions(d.path() / "unsearchable", ::geteuid() == 0 ? fs::perms::others_read : fs::perms::owner_read);
    EXPECT_TRUE(run_unprivileged(d.path(), [&] {
        std::vector<std::string> got;
        Unseen unseen;
        for (auto& e : scan_tree(d.path(), nullptr, &unseen)) got.push_back(e.relpath);
        std::sort(got.begin(), got.end());
        // The scan returns this list sorted by path, so it is compared as it stands. The first
        // entry fails when the folder is opened, the last when the status of a name already listed
        // is read.
        Unseen expect{{"closed", "folder cannot be read: Permission denied"},
                      {"open/linked", "folder is a link to another place"},
                      {"unsearchable/d.txt", "cannot be read: Permission denied"}};
        return got == std::vector<std::string>{"open/a.txt", "real/e.txt"} && unseen == expect;
    }));
    // An unprivileged owner could not empty these folders without getting access back.
    fs::permissions(d.path() / "closed", fs::perms::owner_all);
    fs::permissions(d.path() / "unsearchable", fs::perms::owner_all);
}

TEST(ScanTree, RootThatCannotBeListedFailsTheScan) {
    TestDir d;
    d.write("root/a.txt", "a");
    fs::permissions(d.path() / "root", fs::perms::none);
    EXPECT_TRUE(run_unprivileged(d.path(), [&] {
        try {
            scan_tree(d.path() / "root");
            // Reaching this line means the scan returned normally. An empty result would be
            // indistinguishable from a root whose files were all deleted.
            return false;
        } catch (const IoError& e) {
            return e.code() == EACCES;
        }
    }));
    fs::permissions(d.path() / "root", fs::perms::owner_all);
}

TEST(ScanTree, NameWithABackslashIsReportedNeverListed) {
    TestDir d;
    d.write("a\\b.txt", "x");
    // One backslash on disk. The folder is reported once and not entered, so inner.txt gets no
    // entry of its own.
    d.write("dir\\name/inner.txt", "y");
    d.write("plain.txt", "z");
    Unseen unseen;
    std::vector<std::string> got;
    for (auto& e : scan_tree(d.path(), nullptr, &unseen)) got.push_back(e.relpath);
    EXPECT_EQ(got, std::vector<std::string>{"plain.txt"});
    EXPECT_EQ(unseen, (Unseen{{"a\\b.txt", "name contains a backslash"}, {"dir\\name", "name contains a backslash"}}));
    auto dirs = scan_local_dirs(d.path());
    EXPECT_TRUE(dirs.empty());
}

TEST(ScanLocal, WithoutThreadsTheCallingThreadDoesAllTheWork) {
    TestDir d;
    FileMap expect;
    for (int i = 0; i < 40; ++i) {
        std::string name = "f" + std::to_string(i % 5) + "/n" + std::to_string(i) + ".txt";
        // Letters repeat after 26 files, but lengths run from 10 to 49 bytes, so no two bodies are
        // equal and a hash stored under the wrong name would show.
        std::string body(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i % 26));
        d.write(name, body);
        expect[name].sha256 = sha256_digest_of(body);
    }
    // Large enough to be read ahead on a second thread when one can start.
    std::string big(9 * CHUNK, 'b');
    d.write("big.bin", big);
    expect["big.bin"].sha256 = sha256_digest_of(big);
    EXPECT_TRUE(run_without_new_threads(d.path(), [&] {
        // An empty base map leaves no hash to reuse, so all 41 files are hashed.
        FileMap got = scan_local(d.path(), {});
        // Equal sizes plus the presence of every expected key, checked next, rule out extra files
        // too.
        if (got.size() != expect.size()) return false;
        for (auto& [k, v] : expect) {
            if (!got.count(k) || got[k].sha256 != v.sha256) return false;
        }
        return true;
    }));
}

TEST(ScanLocalDirs, EmptyFoldersIncludedIgnoredExcluded) {
    TestDir d;
    fs::create_directories(d.path() / "A/empty");
    fs::create_directories(d.path() / "B.app/x");
    fs::create_directories(d.path() / ".lumvale");
    auto dirs = scan_local_dirs(d.path());
    EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.end()),
              (std::vector<std::string>{"A", "A/empty"}));
}

TEST(ScanLocalDirs, TheFileScanListsTheSameFolders) {
    TestDir d;
    fs::create_directories(d.path() / "A/empty");
    fs::create_directories(d.path() / "B.app/x");
    fs::create_directories(d.path() / ".lumvale");
    fs::create_directories(d.path() / "C/D");
    d.write("A/f.txt", "a");
    d.write("C/D/g.txt", "g");
    d.write("h.txt", "h");
    fs::create_directory_symlink(d.path() / "C", d.path() / "link-to-C");
    std::set<std::string> dirs;
    FileMap files = scan_local(d.path(), {}, nullptr, nullptr, &dirs);
    // g.txt counts once: it is not listed again through link-to-C.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(dirs, scan_local_dirs(d.path()));
    // Spelled out as well, because two scans wrong in the same way would still agree with each
    // other.
    EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.end()),
              (std::vector<std::string>{"A", "A/empty", "C", "C/D", "link-to-C"}));
}

TEST(ScanLocal, ReusesHashOnlyForSameSizeAndMtimeWithinAMicrosecond) {
    TestDir d;
    fs::path f = d.write("f.txt", "new content");
    set_mtime(f, 1700000000.25);
    // Not the hash of the file's content, so finding it in the result proves that the base record
    // was reused.
    const Sha256Digest stale = *Sha256Digest::from_hex(std::string(64, 'a'));
    // The file holds 11 bytes. A base mtime 0.0000004 s away is under the 0.000001 limit and keeps
    // the old hash; one 0.001 s away, or a size of 12, forces a new one.
    struct Case {
        const char* what;
        std::int64_t base_size;
        double base_mtime;
        bool reused;
    } cases[] = {
        {"same size and mtime", 11, 1700000000.25, true},
        {"mtime within 1 microsecond", 11, 1700000000.2500004, true},
        {"mtime moved by 1 ms", 11, 1700000000.251, false},
        {"size changed", 12, 1700000000.25, false},
    };
    for (const auto& c : cases) {
        FileMap prev{{"f.txt", FileRecord{stale, c.base_size, c.base_mtime}}};
        FileMap got = scan_local(d.path(), prev);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got["f.txt"].sha256 == stale, c.reused) << c.what;
        if (!c.reused) {
            EXPECT_EQ(got["f.txt"].sha256.hex(), sha256_hex("new content")) << c.what;
        }
        // Size and mtime come from the fresh listing even when the hash is reused.
        EXPECT_EQ(got["f.txt"].size, 11);
        EXPECT_DOUBLE_EQ(got["f.txt"].mtime, 1700000000.25);
    }
}

TEST(ScanLocal, HashesManyNewFilesInParallelWithTheSameResult) {
    TestDir d;
    FileMap expect;
    for (int i = 0; i < 300; ++i) {
        std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        // Lengths grow by 13 bytes per file, from 100 to 3987, so each body is unique. Threads
        // finish in no fixed order, and each hash must still land with its own file.
        std::string body(static_cast<std::size_t>(100 + i * 13), static_cast<char>('a' + i % 26));
        d.write(name, body);
        expect[name].sha256 = sha256_digest_of(body);
    }
    FileMap got = scan_local(d.path(), {});
    ASSERT_EQ(got.size(), expect.size());
    for (auto& [k, v] : expect) EXPECT_EQ(got[k].sha256, v.sha256) << k;
}

TEST(ScanLocal, UnreadableFileFailsTheWholeScan) {
    TestDir d;
    d.write("ok.txt", "a");
    fs::path locked = d.write("locked.txt", "b");
    fs::permissions(locked, fs::perms::none);
    // Reading a file's status needs no read permission on it, so the walk lists locked.txt
    // normally. The error arises only when its content is hashed, and is passed on to the caller.
    EXPECT_TRUE(run_unprivileged(d.path(), [&] {
        try {
            scan_local(d.path(), {});
            return false;
        } catch (const IoError& e) {
            return std::string(e.what()).find("locked.txt") != std::string::npos;
        }
    }));
    // The same tree without the lock scans fine, so the failure above was the file.
    fs::permissions(locked, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_TRUE(run_unprivileged(d.path(), [&] { return scan_local(d.path(), {}).size() == 2; }));
}

TEST(ScanLocal, NonNfcNameIsKeyedByNfcAndHashedUnderItsDiskName) {
    TestDir d;
    d.write("Docs/" + NFD_NAME, "decomposed");
    auto entries = scan_tree(d.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].relpath, "Docs/" + NFC_NAME);
    // Filled in only because the two spellings differ; hashing opens the file by this one.
    EXPECT_EQ(entries[0].disk_relpath, "Docs/" + NFD_NAME);
    FileMap got = scan_local(d.path(), {});
    EXPECT_EQ(keys(got), std::vector<std::string>{"Docs/" + NFC_NAME});
    EXPECT_EQ(got["Docs/" + NFC_NAME].sha256.hex(), sha256_hex("decomposed"));
    // Later file operations reach the same file instead of creating a twin.
    EXPECT_EQ(resolve_local_path(d.path(), "Docs/" + NFC_NAME), d.path() / ("Docs/" + NFD_NAME));
    // Nothing in Docs normalises to this name, so the path keeps the NFC spelling.
    EXPECT_EQ(resolve_local_path(d.path(), "Docs/new-" + NFC_NAME), d.path() / ("Docs/new-" + NFC_NAME));
}

TEST(ScanLocal, TwoSpellingsOfOneNameKeepTheNfcOneAndLoseNothing) {
    TestDir d;
    d.write(NFD_NAME, "decomposed");
    d.write(NFC_NAME, "composed");
    // The byte ff cannot occur in UTF-8, so this name has no key and is left out of the map.
    d.write(std::string("bad\xff.txt"), "not utf-8");
    FileMap got = scan_local(d.path(), {});
    EXPECT_EQ(keys(got), std::vector<std::string>{NFC_NAME});
    EXPECT_EQ(got[NFC_NAME].sha256.hex(), sha256_hex("composed"));
    EXPECT_EQ(d.read(NFD_NAME), "decomposed");  // left alone, on disk
    EXPECT_EQ(d.read(std::string("bad\xff.txt")), "not utf-8");
}

TEST(ScanTree, DownloadTemporariesAreNeverListedButReported) {
    TestDir d;
    d.write("a.txt", "a");
    std::string temp = download_temp_name();
    d.write("sub/" + temp, "half a download");
    // Eight letters and digits follow the prefix here. The six in x1y2z3 below do not make a
    // temporary, so that file is listed like any other.
    d.write(".lumvale-dl-k3j9x0qa", "left by an earlier version");
    // Names that only look alike are the user's own files.
    d.write(".lumvale-dl-notes.txt", "mine");
    d.write("sub/.lumvale-dl-x1y2z3", "mine too");
    std::vector<std::string> leftovers;
    std::vector<std::string> got;
    for (auto& e : scan_tree(d.path(), &leftovers)) got.push_back(e.relpath);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".lumvale-dl-notes.txt", "a.txt", "sub/.lumvale-dl-x1y2z3"}));
    std::sort(leftovers.begin(), leftovers.end());
    // Leftovers come back as paths relative to the root, folder included, and as separate from the
    // files as the list above shows.
    EXPECT_EQ(leftovers, (std::vector<std::string>{".lumvale-dl-k3j9x0qa", "sub/" + temp}));
}
