/*
 * Checks the folder mirror from the table of keys up to the whole backup step, on real files in
 * temporary folders. The tests climb in layers: naming and configuration helpers first, then the
 * marker, mirror_tree, detection and overlaps, and last run_backup and backup_step, which join
 * them. Many tests run a table of cases in one loop and build fresh folders for each case that
 * writes files, so one case cannot affect the next. Time, detection and the shell are passed in as
 * a fake clock or a lambda where the function accepts them; backup_step accepts none, so its test
 * steers it through environment variables. The helpers ahead of the tests set and read file times
 * and turn statistics into comparable text.
 */
#include "app/known_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/clock.h"
#include "tests/support/test_dir.h"
#include "tests/support/unprivileged.h"
#include "tests/support/scoped_env.h"

using namespace lumvale;
using namespace lumvale::known_folders;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sets a file's modification time to whole epoch seconds.
void set_mtime(const fs::path& p, long long epoch) {
    // utimensat takes the access time first and the modification time second. Both get the same
    // second with zero nanoseconds, so differences between two files are exact.
    const timespec t[2] = {{static_cast<time_t>(epoch), 0}, {static_cast<time_t>(epoch), 0}};
    // An ASSERT macro needs a function returning void and leaves only this helper on failure; the
    // calling test runs on, already marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// Gives whole seconds, dropping the nanoseconds. A file that cannot be examined gives -1, which
// matches none of the times the tests expect.
long long mtime_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec);
}

// Reads the raw bytes, so a stray line end would show in a comparison. A file that cannot be
// opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the four counters into one string, so a single comparison covers them and a failure prints
// them all. The unlistable list is not part of it and has to be checked separately.
std::string stats_text(const MirrorStats& s) {
    return "copied=" + std::to_string(s.copied) + " deleted=" + std::to_string(s.deleted) +
           " bytes=" + std::to_string(s.bytes) + " errors=" + std::to_string(s.errors);
}

}  // namespace

// The order matters because other tests index detection results by position, for example [2] for
// Pictures.
TEST(KnownFolders, TableOrderAndIds) {
    // Has to stop the test on failure: the loop runs to KNOWN.size() but reads keys[i], which has
    // four entries.
    ASSERT_EQ(KNOWN.size(), 4u);
    const char* keys[] = {"Desktop", "Documents", "Pictures", "Downloads"};
    for (std::size_t i = 0; i < KNOWN.size(); ++i) {
        EXPECT_EQ(KNOWN[i].key, keys[i]) << i;
        EXPECT_EQ(KNOWN[i].label, keys[i]) << i;
        // A braced id has 32 hexadecimal digits, 4 dashes and 2 braces, which makes 38 characters.
        EXPECT_EQ(KNOWN[i].windows_id.size(), 38u) << keys[i];
    }
    EXPECT_EQ(KNOWN[1].windows_id, "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}");
    EXPECT_EQ(CONF_KEY, "backup_folders");
}

// Replacement works per character, or per byte where the bytes are not valid UTF-8: the four-byte
// emoji gives one underscore, while the two stray bytes between "a" and "b" give two. "****"
// becomes "____" and not "This PC", since the fallback applies only when nothing is left. In the
// invalid-bytes case the literal is split before "b" because "b" is a hexadecimal digit and would
// otherwise be read as part of the escape.
TEST(KnownFolders, SafeMachine) {
    const std::string hundred(100, 'x');
    struct Case {
        const char* name;
        std::string in;
        std::string expected;
    } cases[] = {
        {"empty", "", "This PC"},
        {"blanks only", "   \t ", "This PC"},
        {"apostrophe kept, slash replaced", "Studio's Mac/2", "Studio's Mac_2"},
        {"asterisks become underscores", "****", "____"},
        {"surrounding blanks trimmed", "  box  ", "box"},
        {"dash, underscore and inner blank kept", "a-b_c d", "a-b_c d"},
        {"100 characters cut to 64", hundred, std::string(64, 'x')},
        {"letters of other scripts kept", "Ноутбук Анны", "Ноутбук Анны"},
        {"CJK letters and digits kept", "山田のPC２", "山田のPC２"},
        {"accented letters kept", "Zoë's Mac", "Zoë's Mac"},
        {"punctuation of other scripts replaced", "PC「1」", "PC_1_"},
        {"emoji replaced by one underscore", "Mac \xF0\x9F\x8D\x8E", "Mac _"},
        {"colon, dot and backslash replaced", "a:b.c\\d", "a_b_c_d"},
        {"invalid bytes replaced one by one", "a\xff\xfe" "b", "a__b"},
        {"no-break space trimmed", "\xC2\xA0name\xC2\xA0", "name"},
        {"cut counts characters, not bytes", std::string(70, 'a') + "é", std::string(64, 'a')},
        {"multibyte characters counted once", [] {
             // Each letter here takes two bytes, so the input is 140 bytes and the expected result
             // 128. A cut at 64 bytes would leave only 32 letters.
             std::string s;
             for (int i = 0; i < 70; ++i) s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "é";
             return s;
         }()},
    };
    for (const auto& c : cases) EXPECT_EQ(_safe_machine(c.in), c.expected) << c.name;
}

// The cleaned machine name must stay a single path component. A slash would add a level and ".."
// would step out of Backups; they become "_" and "__", so the copy stays where it belongs.
TEST(KnownFolders, BackupDest) {
    const fs::path r = "/data/R";
    struct Case {
        const char* name;
        std::string machine;
        std::string label;
        fs::path expected;
    } cases[] = {
        {"empty machine name", "", "Desktop", r / "Backups" / "This PC" / "Desktop"},
        {"plain name", "box", "Documents", r / "Backups" / "box" / "Documents"},
        {"cleaned name", " Studio's Mac/2 ", "Pictures", r / "Backups" / "Studio's Mac_2" / "Pictures"},
        {"dots cannot climb", "..", "Downloads", r / "Backups" / "__" / "Downloads"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_dest(r, c.machine, c.label), c.expected) << c.name;
}

// The configuration may hold anything a JSON file can, so wrong shapes must give an empty list and
// not an exception. That includes a configuration that is itself an array and has no keys to look
// up. Keys are compared exactly, so "desktop" is dropped as unknown.
TEST(KnownFolders, EnabledKeys) {
    struct Case {
        const char* name;
        json conf;
        std::vector<std::string> expected;
    } cases[] = {
        {"absent", json::object(), {}},
        {"null", {{"backup_folders", nullptr}}, {}},
        {"not a list", {{"backup_folders", "Desktop"}}, {}},
        {"not an object", json::array({"Desktop"}), {}},
        {"stored order", {{"backup_folders", {"Pictures", "Desktop"}}}, {"Pictures", "Desktop"}},
        {"unknown and non-text dropped, duplicates kept",
         {{"backup_folders", {"Desktop", "Music", 3, "Desktop"}}},
         {"Desktop", "Desktop"}},
        {"case matters", {{"backup_folders", {"desktop", "Downloads"}}}, {"Downloads"}},
    };
    for (const auto& c : cases) EXPECT_EQ(enabled_keys(c.conf), c.expected) << c.name;
}

// Unknown entries go and one occurrence is removed: Desktop, Music, Desktop loses Music, then the
// first Desktop, and one Desktop remains. A folder stored twice therefore stays enabled after one
// switch-off. Switching off in a null list stores an empty array in place of the null.
TEST(KnownFolders, SetEnabled) {
    struct Case {
        const char* name;
        json before;
        std::string key;
        bool on;
        json expected;
    } cases[] = {
        {"switch off removes the first occurrence",
         {{"backup_folders", {"Desktop", "Music", "Desktop"}}},
         "Desktop",
         false,
         {"Desktop"}},
        {"switch on appends", {{"backup_folders", {"Documents"}}}, "Desktop", true, {"Documents", "Desktop"}},
        {"switch on again changes nothing but drops unknown",
         {{"backup_folders", {"Desktop", "Music"}}},
         "Desktop",
         true,
         {"Desktop"}},
        {"switch off a key not there", {{"backup_folders", {"Pictures"}}}, "Desktop", false, {"Pictures"}},
        {"from nothing", json::object(), "Downloads", true, {"Downloads"}},
        {"from null", {{"backup_folders", nullptr}}, "Desktop", false, json::array()},
    };
    for (const auto& c : cases) {
        json conf = c.before;
        // An unrelated setting is added to each case to show that only the folder list is
        // rewritten.
        conf["interval"] = 300;
        json& back = set_enabled(conf, c.key, c.on);
        // Comparing addresses shows that the returned reference is the caller's own object, so a
        // caller can save either one.
        EXPECT_EQ(&back, &conf) << c.name;
        EXPECT_EQ(conf["backup_folders"], c.expected) << c.name;
        EXPECT_EQ(conf["interval"], 300) << c.name << ": other keys stay";
    }
}

// The limit is inclusive: 899 s of 900 is not due, exactly 900 s is. A clock 50 s behind the
// marker gives an elapsed time of -50, which is below the interval, so no backup is due until the
// clock has caught up.
TEST(KnownFolders, DueAndMarker) {
    struct Case {
        const char* name;
        bool touch;
        double later;
        double interval;
        bool expected;
    } cases[] = {
        {"no marker", false, 0, 900, true},
        {"899 s after", true, 899, 900, false},
        {"900 s after", true, 900, 900, true},
        {"just touched", true, 0, 900, false},
        {"shorter interval", true, 60, 60, true},
        {"clock behind the marker", true, -50, 900, false},
    };
    for (const auto& c : cases) {
        TestDir dir;
        // Starts on a whole second because the marker keeps whole seconds only; a fraction here
        // would shift the 899 and 900 s cases.
        FakeClock clock(1'700'000'000.0);
        // The marker's file time comes from the fake clock and not from the moment of writing, so
        // due() measures on the same time line when given that clock.
        if (c.touch) touch_marker(dir.path(), clock);
        clock.advance(c.later);
        EXPECT_EQ(due(dir.path(), c.interval, clock), c.expected) << c.name;
    }
}

TEST(KnownFolders, MarkerHoldsWholeSecondsAndItsTime) {
    TestDir dir;
    // The .75 is there to be dropped: both the text and the file time must come out as 1700000123.
    FakeClock clock(1'700'000'123.75);
    touch_marker(dir.path(), clock);
    const fs::path marker = last_run_marker(dir.path());
    EXPECT_EQ(marker, dir.path() / "Backups" / ".last-backup");
    EXPECT_EQ(slurp(marker), "1700000123");
    EXPECT_EQ(mtime_of(marker), 1700000123);
    // An unreadable marker time (a folder stands in its place) still counts.
    TestDir other;
    // With a folder at the marker's path the text cannot be written. touch_marker has to swallow
    // that failure and leave the folder in place.
    fs::create_directories(last_run_marker(other.path()));
    touch_marker(other.path(), clock);  // must not throw
    EXPECT_TRUE(fs::is_directory(last_run_marker(other.path())));
}

// "OLDOLD" and "NEWNEW" are both 6 bytes long, so in the first three cases time alone decides, and
// the text left in the copy shows which way it went. The tolerance is inclusive and works in both
// directions: 2 s apart counts as current, 3 s does not.
TEST(KnownFolders, MirrorComparesSizeAndTime) {
    struct Case {
        const char* name;
        long long copy_offset;  // seconds between the copy's time and the source's
        std::string copy_content;
        bool copied;
    } cases[] = {
        {"2 s apart, same size", 2, "OLDOLD", false},
        {"2 s before, same size", -2, "OLDOLD", false},
        {"3 s apart, same size", 3, "OLDOLD", true},
        {"same time, other size", 0, "OLD", true},
        {"no copy yet", 0, "", true},
    };
    for (const auto& c : cases) {
        TestDir src, dst;
        const fs::path s = src.write("a.txt", "NEWNEW");
        // A fixed time well in the past cannot be confused with the moment the copy is written, so
        // finding it on the copy later proves that it was carried over.
        set_mtime(s, 1'600'000'000);
        ::chmod(s.c_str(), 0640);
        // Empty content stands for no earlier copy at all, not for an empty file.
        if (!c.copy_content.empty()) {
            const fs::path d = dst.write("a.txt", c.copy_content);
            set_mtime(d, 1'600'000'000 + c.copy_offset);
        }
        const MirrorStats st = mirror_tree(src.path(), dst.path());
        EXPECT_EQ(st.copied, c.copied ? 1 : 0) << c.name << " " << stats_text(st);
        // Bytes are counted for copied files only: the 6 bytes of "NEWNEW", or 0 when the copy was
        // taken as current.
        EXPECT_EQ(st.bytes, c.copied ? 6 : 0) << c.name;
        EXPECT_EQ(st.errors, 0) << c.name;
        if (c.copied) {
            EXPECT_EQ(dst.read("a.txt"), "NEWNEW") << c.name;
            // The carried-over time is what makes the next run skip this file. With the time of
            // writing instead, source and copy would be far more than 2 s apart and the file would
            // be copied on each run.
            EXPECT_EQ(mtime_of(dst.path() / "a.txt"), 1'600'000'000) << c.name << ": times copied";
            struct stat st2 {};
            ::stat((dst.path() / "a.txt").c_str(), &st2);
            // The mask removes the file type bits that st_mode also holds, leaving the 0640 set on
            // the source.
            EXPECT_EQ(st2.st_mode & 0777, 0640u) << c.name << ": permission bits copied";
        } else {
            EXPECT_EQ(dst.read("a.txt"), c.copy_content) << c.name << ": content never compared";
        }
        EXPECT_EQ(dst.list(), std::vector<std::string>{"a.txt"}) << c.name << ": no temporary left";
    }
}

// The counters count files, not folders. In the hidden case .old-hidden and .cache/y.bin make 2
// deletions, and the emptied .cache goes uncounted. In the last case four files go (old.txt,
// old2.txt, x.txt and stray.txt), while empty-but-there stays because the source still has that
// folder.
TEST(KnownFolders, MirrorTreeShapes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> source;  // path, content ("/" ending = folder)
        std::vector<std::pair<std::string, std::string>> copy;
        bool skip_hidden;
        std::vector<std::string> expected;  // everything() of the copy afterwards
        std::int64_t copied, deleted;
    } cases[] = {
        {"nested files copied",
         {{"a.txt", "1"}, {"sub/b.txt", "22"}, {"sub/deep/c.txt", "333"}},
         {},
         true,
         {"a.txt", "sub", "sub/b.txt", "sub/deep", "sub/deep/c.txt"},
         3,
         0},
        {"hidden file not copied, hidden file in the copy deleted",
         {{"a.txt", "1"}, {".secret", "x"}, {".cache/x.bin", "x"}},
         {{".old-hidden", "h"}, {".cache/y.bin", "y"}},
         true,
         {"a.txt"},
         1,
         2},
        {"hidden entries copied when not skipped",
         {{"a.txt", "1"}, {".secret", "x"}, {".cfg/x", "x"}},
         {},
         false,
         {".cfg", ".cfg/x", ".secret", "a.txt"},
         3,
         0},
        {"deleted source file removed with its emptied folder",
         {{"keep.txt", "k"}, {"empty-but-there/", ""}},
         {{"keep.txt", "k"}, {"gone/old.txt", "o"}, {"gone/deeper/old2.txt", "o"}, {"empty-but-there/x.txt", "x"},
          {"stray.txt", "s"}},
         true,
         {"empty-but-there", "keep.txt"},
         1,
         4},
    };
    for (const auto& c : cases) {
        TestDir src, dst;
        for (const auto& [p, content] : c.source) {
            // A trailing slash marks a folder to create empty, since a path with content can only
            // describe a file.
            if (!p.empty() && p.back() == '/') {
                fs::create_directories(src.path() / p);
            } else {
                src.write(p, content);
            }
        }
        // The suffix makes the old copy differ in size: "k" is 1 byte and "k-old" is 5. keep.txt
        // is thus copied again although both files were written moments apart and their times
        // would match.
        for (const auto& [p, content] : c.copy) dst.write(p, content + "-old");
        const MirrorStats st = mirror_tree(src.path(), dst.path(), c.skip_hidden);
        EXPECT_EQ(dst.everything(), c.expected) << c.name;
        EXPECT_EQ(st.copied, c.copied) << c.name << " " << stats_text(st);
        EXPECT_EQ(st.deleted, c.deleted) << c.name << " " << stats_text(st);
        EXPECT_EQ(st.errors, 0) << c.name;
        // A second run finds nothing to do.
        const MirrorStats again = mirror_tree(src.path(), dst.path(), c.skip_hidden);
        // Zero in all four counters shows that the first run left sizes and times that compare as
        // current, and that no leftover still waits to be deleted.
        EXPECT_EQ(stats_text(again), stats_text(MirrorStats{})) << c.name << ": second run";
    }
}

// A missing source must be told apart from an empty one. An empty source would have its copy
// cleared, whereas a missing one, such as a drive that is not mounted, must not cost the user the
// backup.
TEST(KnownFolders, MirrorVanishedSourceLeavesTheCopy) {
    TestDir base, dst;
    dst.write("a.txt", "kept");
    dst.write("sub/b.txt", "kept too");
    const auto before = dst.everything();
    const MirrorStats st = mirror_tree(base.path() / "no-such-folder", dst.path());
    EXPECT_EQ(stats_text(st), stats_text(MirrorStats{}));
    EXPECT_EQ(dst.everything(), before);
    // A missing destination is not made for a missing source either.
    mirror_tree(base.path() / "no-such-folder", base.path() / "copy");
    EXPECT_FALSE(fs::exists(base.path() / "copy"));
}

TEST(KnownFolders, MirrorLinks) {
    TestDir src, dst, outside;
    outside.write("target.txt", "through a link");
    outside.write("tree/inner.txt", "never walked");
    src.write("plain.txt", "p");
    fs::create_symlink(outside.path() / "target.txt", src.path() / "link.txt");
    fs::create_directory_symlink(outside.path() / "tree", src.path() / "linked-folder");
    const MirrorStats st = mirror_tree(src.path(), dst.path());
    // The full listing covers both link rules at once: link.txt is present, and neither
    // linked-folder nor its inner.txt appears.
    EXPECT_EQ(dst.everything(), (std::vector<std::string>{"link.txt", "plain.txt"}));
    EXPECT_FALSE(fs::is_symlink(dst.path() / "link.txt")) << "a linked file is copied as a file";
    EXPECT_EQ(dst.read("link.txt"), "through a link");
    // The linked file counts like an ordinary one, so plain.txt and link.txt make 2, and the
    // passed-over folder link is not an error.
    EXPECT_EQ(st.copied, 2);
    EXPECT_EQ(st.errors, 0);
}

TEST(KnownFolders, MirrorDestinationThatCannotBeMade) {
    TestDir src, base;
    src.write("a.txt", "1");
    base.write("file", "in the way");
    // The parent of the destination is a regular file, so no folder can be created below it.
    // Without a destination there is nothing to mirror into, and the call throws instead of
    // counting an error.
    EXPECT_THROW(mirror_tree(src.path(), base.path() / "file" / "copy"), std::exception);
}

// A folder the process may not list must never look empty: the copy of it
// (and of the whole tree) keeps every file.
TEST(KnownFolders, MirrorUnlistableFolderKeepsTheCopy) {
    struct Case {
        const char* name;
        std::string locked;  // relative folder made unlistable ("" = the source itself)
        // The path is relative to the source, so the source itself is reported as one empty
        // string, which is different from an empty list.
        std::string expected_unlistable;
    } cases[] = {
        {"sub-folder", "private", "private"},
        {"deeper sub-folder", "work/private", "work/private"},
        {"the source itself", "", ""},
    };
    for (const auto& c : cases) {
        TestDir base;
        const fs::path src = base.path() / "src";
        const fs::path dst = base.path() / "dst";
        fs::create_directories(src / "work");
        fs::create_directories(src / c.locked);
        std::ofstream(src / "work" / "report.txt") << "current";
        std::ofstream(src / c.locked / "diary.txt") << "secret";
        // An earlier copy: the locked folder's file, a file deleted from the
        // source since, and the copy of a file that still exists.
        for (const std::string& rel : {c.locked.empty() ? std::string("diary.txt") : c.locked + "/diary.txt",
                                      std::string("removed-since.txt"), std::string("work/report.txt")}) {
            fs::create_directories((dst / rel).parent_path());
            std::ofstream(dst / rel) << "earlier";
        }
        ::chmod(dst.c_str(), 0777);
        // Opens the whole earlier copy for writing, files and folders alike. Otherwise a file
        // could survive merely because the process lacked the right to delete it, and the test
        // would prove nothing.
        for (auto it = fs::recursive_directory_iterator(dst); it != fs::end(it); ++it)
            ::chmod(it->path().c_str(), it->is_directory() ? 0777 : 0666);
        // Mode 0 takes away listing and entering, so it has to come after the files inside are
        // written. Root ignores these bits, which is why the mirror runs through run_unprivileged.
        ASSERT_EQ(::chmod((src / c.locked).c_str(), 0), 0) << c.name;
        const bool ok = run_unprivileged(base.path(), [&] {
            // Still readable here (privileges not dropped): nothing to show.
            std::error_code ec;
            // The error_code form reports a refusal in ec without throwing. If the folder can
            // still be listed, the case returns false and fails, so it cannot pass without having
            // tested anything.
            fs::directory_iterator probe(src / c.locked, ec);
            if (!ec) return false;
            const MirrorStats st = mirror_tree(src, dst);
            // removed-since.txt is gone from the source and would normally be deleted. One
            // unlistable folder holds back deletions in the entire copy, even in folders that were
            // listed without trouble.
            if (st.errors < 1 || st.deleted != 0) return false;
            if (st.unlistable != std::vector<std::string>{c.expected_unlistable}) return false;
            if (!fs::exists(dst / "removed-since.txt")) return false;
            const fs::path locked_copy =
                c.locked.empty() ? dst / "diary.txt" : dst / fs::path(c.locked) / "diary.txt";
            std::ifstream in(locked_copy);
            std::string text;
            in >> text;
            // The source's diary holds "secret", so reading "earlier" shows that the old copy was
            // neither replaced nor emptied.
            return text == "earlier";
        });
        ::chmod((src / c.locked).c_str(), 0755);
        EXPECT_TRUE(ok) << c.name;
        // Once readable again, the same mirror brings the copy up to date.
        const MirrorStats st = mirror_tree(src, dst);
        EXPECT_TRUE(st.unlistable.empty()) << c.name;
        // Only removed-since.txt lacks a counterpart in the source; the diary and the report are
        // both still there. The held-back deletion is thus postponed to the next complete run, not
        // lost.
        EXPECT_EQ(st.deleted, 1) << c.name << ": the file deleted from the source goes now";
        EXPECT_FALSE(fs::exists(dst / "removed-since.txt")) << c.name;
    }
}

// The names in the file differ from the keys: XDG_DOWNLOAD_DIR is found under "Downloads". The
// doubled-slash cases matter because joining a path with "/etc" replaces the left side, so
// "$HOME//etc" would end up as /etc unless the extra slashes are removed first. Paths compare by
// component, so the expected "Docs" followed by an empty part requires the trailing slash to be
// kept.
TEST(KnownFolders, ReadUserDirs) {
    TestDir dir;
    const fs::path home = "/home/anna";
    struct Case {
        const char* name;
        std::string line;
        std::string key;
        std::optional<fs::path> expected;
    } cases[] = {
        {"localised name under home", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Documents", home / "Dokumente"},
        {"absolute path", "XDG_PICTURES_DIR=\"/srv/photos\"", "Pictures", fs::path("/srv/photos")},
        {"home itself means switched off", "XDG_DESKTOP_DIR=\"$HOME/\"", "Desktop", std::nullopt},
        {"home without slash too", "XDG_DESKTOP_DIR=\"$HOME\"", "Desktop", std::nullopt},
        {"home written out in full too", "XDG_DESKTOP_DIR=\"/home/anna/\"", "Desktop", std::nullopt},
        {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"", "Downloads", std::nullopt},
        {"escaped quote and blank", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\"\"", "Downloads", home / "My \"DL\""},
        {"comment line", "# XDG_DOCUMENTS_DIR=\"$HOME/Nope\"", "Documents", std::nullopt},
        {"unterminated quote ignored", "XDG_DOCUMENTS_DIR=\"$HOME/Half", "Documents", std::nullopt},
        {"dot segments tidied", "XDG_DOCUMENTS_DIR=\"$HOME/./Docs/\"", "Documents", home / "Docs" / ""},
        {"UTF-8 name", "XDG_PICTURES_DIR=\"$HOME/Изображения\"", "Pictures", home / "Изображения"},
        {"doubled slash stays under home", "XDG_DOCUMENTS_DIR=\"$HOME//etc\"", "Documents", home / "etc"},
        {"many slashes stay under home", "XDG_DOCUMENTS_DIR=\"$HOME////srv/x\"", "Documents", home / "srv" / "x"},
        {"only slashes mean switched off", "XDG_DESKTOP_DIR=\"$HOME///\"", "Desktop", std::nullopt},
    };
    for (const auto& c : cases) {
        // The leading comment line makes the parser pass over a line it cannot use before it
        // reaches the one under test.
        const fs::path file = dir.write("user-dirs.dirs", "# written by xdg-user-dirs-update\n" + c.line + "\n");
        const auto found = read_user_dirs(file, home);
        const auto it = found.find(c.key);
        // No expected path means the key must be absent from the map altogether, not present with
        // an empty path.
        if (c.expected) {
            ASSERT_NE(it, found.end()) << c.name;
            EXPECT_EQ(it->second, *c.expected) << c.name;
        } else {
            EXPECT_EQ(it, found.end()) << c.name;
        }
    }
    // A missing file is an ordinary situation and gives an empty map, so detection can go on to
    // its fallback.
    EXPECT_TRUE(read_user_dirs(dir.path() / "missing", home).empty());
}

TEST(KnownFolders, DetectReadsUserDirsThenFallsBack) {
    TestDir home;
    fs::create_directories(home.path() / "Dokumente");
    fs::create_directories(home.path() / "Desktop");
    fs::create_directories(home.path() / "Pictures");
    home.write(".config/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n");
    // An explicit home carries its own settings, whatever the environment says.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/nonexistent-config");
    const auto found = detect(home.path());
    // Listed in KNOWN order, since the loop compares by index. Downloads shows that a folder named
    // in the file keeps that path even when it does not exist: it is reported with exists false
    // and does not fall back to home/Downloads.
    struct Case {
        const char* key;
        fs::path path;
        bool exists;
    } cases[] = {
        {"Desktop", home.path() / "Desktop", true},             // switched off: fallback
        {"Documents", home.path() / "Dokumente", true},         // localised
        {"Pictures", home.path() / "Pictures", true},           // not in the file: fallback
        {"Downloads", home.path() / "Heruntergeladen", false},  // named but missing
    };
    ASSERT_EQ(found.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(found[i].key, cases[i].key);
        EXPECT_EQ(found[i].label, cases[i].key);
        EXPECT_EQ(found[i].path, cases[i].path) << cases[i].key;
        EXPECT_EQ(found[i].exists, cases[i].exists) << cases[i].key;
    }
}

// HOME stays replaced for the whole test, while XDG_CONFIG_HOME changes per block, so each block
// sees one setting only. Index 2 is Pictures, the one folder that the test's user-dirs.dirs names.
TEST(KnownFolders, DetectEnvironment) {
    TestDir home, conf;
    fs::create_directories(home.path() / "Bilder");
    conf.write("user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    ScopedEnv h("HOME", home.path().c_str());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", conf.path().c_str());
        const DetectEnv env = detect_env();
        EXPECT_EQ(env.home, home.path());
        EXPECT_EQ(env.config_dir, conf.path());
        EXPECT_EQ(detect()[2].path, home.path() / "Bilder");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(detect_env().config_dir, home.path() / ".config");
        // home/.config holds no user-dirs.dirs here, so Pictures falls back to its plain name
        // although Bilder exists.
        EXPECT_EQ(detect()[2].path, home.path() / "Pictures");
    }
    // The shell's answer comes first where there is one.
    DetectEnv env{home.path(), conf.path(), [](std::string_view id) -> std::optional<fs::path> {
                      // The lookup covers three outcomes: a path, an exception and no answer. The
                      // exception counts as no answer, so Documents, which the file does not name
                      // either, ends at home/Documents, while Pictures is still taken from the
                      // file.
                      if (id == KNOWN[0].windows_id) return fs::path("/shell/Desk");
                      if (id == KNOWN[1].windows_id) throw std::runtime_error("shell failed");
                      return std::nullopt;
                  }};
    const auto found = detect_in(env);
    EXPECT_EQ(found[0].path, fs::path("/shell/Desk"));
    EXPECT_EQ(found[1].path, home.path() / "Documents");
    EXPECT_EQ(found[2].path, home.path() / "Bilder");
    EXPECT_FALSE(shell_known_folder(KNOWN[0].windows_id).has_value()) << "no shell to ask on this system";
}

// Both paths are resolved before they are compared, so sync-link counts as docs/Sync and lies
// inside docs. The comparison goes by whole components: docsX begins with the text "docs" but is a
// sibling, not a child.
TEST(KnownFolders, OverlapsWithLinks) {
    TestDir base;
    fs::create_directories(base.path() / "docs" / "Sync");
    fs::create_directories(base.path() / "other");
    fs::create_directory_symlink(base.path() / "docs", base.path() / "docs-link");
    fs::create_directory_symlink(base.path() / "docs" / "Sync", base.path() / "sync-link");
    fs::create_directories(base.path() / "docsX");
    const fs::path b = base.path();
    struct Case {
        const char* name;
        fs::path a, b;
        bool expected;
    } cases[] = {
        {"same folder", b / "docs", b / "docs", true},
        {"inside", b / "docs" / "Sync", b / "docs", true},
        {"around", b / "docs", b / "docs" / "Sync", true},
        {"inside through a link", b / "sync-link", b / "docs", true},
        {"around through a link", b / "docs-link", b / "docs" / "Sync", true},
        {"dot-dot resolved", b / "other" / ".." / "docs", b / "docs-link", true},
        {"siblings", b / "docs", b / "other", false},
        {"name prefix is not containment", b / "docs", b / "docsX", false},
        {"unresolvable is no overlap", b / "missing", b / "docs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(overlaps(c.a, c.b), c.expected) << c.name;
}

// An overlap would make the mirror copy its own output or back up files that already sync, so such
// a folder is skipped whichever of the two contains the other. The remaining folders must still be
// backed up.
TEST(KnownFolders, RunBackupSkipsOverlapsAndMirrorsTheRest) {
    struct Case {
        const char* name;
        bool root_inside_documents;  // else Documents inside the root
        bool through_links;
    } cases[] = {
        {"root inside Documents", true, false},
        {"Documents inside root", false, false},
        {"root inside Documents via a link", true, true},
        {"Documents inside root via a link", false, true},
    };
    for (const auto& c : cases) {
        TestDir base;
        const fs::path desktop = base.path() / "Desktop";
        fs::create_directories(desktop);
        std::ofstream(desktop / "note.txt") << "hello";
        fs::path documents, root;
        if (c.root_inside_documents) {
            documents = base.path() / "Documents";
            root = documents / "Lumenvale";
        } else {
            root = base.path() / "Lumenvale";
            documents = root / "Documents";
        }
        fs::create_directories(root / ".lumvale");
        fs::create_directories(documents);
        std::ofstream(documents / "report.txt") << "data";
        fs::path seen_documents = documents;
        fs::path seen_root = root;
        if (c.through_links) {
            // Under the link names neither path is a prefix of the other, so the overlap shows
            // only once the links are resolved.
            fs::create_directory_symlink(documents, base.path() / "docs-link");
            fs::create_directory_symlink(root, base.path() / "root-link");
            seen_documents = base.path() / "docs-link";
            seen_root = base.path() / "root-link";
        }
        auto detect_fn = [&] {
            return std::vector<DetectedFolder>{{"Desktop", "Desktop", desktop, true},
                                               {"Documents", "Documents", seen_documents, true},
                                               {"Pictures", "Pictures", base.path() / "Pictures", false}};
        };
        std::vector<std::string> lines;
        // The list is out of KNOWN order and names Desktop twice. The expected log has Documents
        // first, following the stored order, and a single Desktop line, so the repeat causes no
        // second run. Pictures is enabled but does not exist, and leaves neither a line nor an
        // entry in the result.
        const json conf = {{"backup_folders", {"Documents", "Desktop", "Pictures", "Desktop"}}};
        const auto result = run_backup(seen_root, "box", conf, detect_fn, [&](const std::string& l) {
            lines.push_back(l);
        });
        // Has to stop the test on failure, because at("Desktop") below throws when the entry is
        // missing.
        ASSERT_EQ(result.size(), 1u) << c.name;
        ASSERT_TRUE(result.count("Desktop")) << c.name;
        EXPECT_EQ(result.at("Desktop").copied, 1) << c.name;
        EXPECT_EQ(lines, (std::vector<std::string>{"skip Documents: overlaps the sync folder",
                                                   "backup Desktop: +1 / -0 files"}))
            << c.name;
        // Checked through the real root, which also shows that a backup started through root-link
        // lands in the folder behind it.
        EXPECT_TRUE(fs::exists(root / "Backups" / "box" / "Desktop" / "note.txt")) << c.name;
        EXPECT_FALSE(fs::exists(root / "Backups" / "box" / "Documents")) << c.name;
    }
}

TEST(KnownFolders, RunBackupTouchesNothingWithoutWork) {
    struct Case {
        const char* name;
        bool root_exists;
        json conf;
    } cases[] = {
        {"empty enabled list", true, {{"backup_folders", json::array()}}},
        {"only unknown keys", true, {{"backup_folders", {"Music"}}}},
        {"root missing", false, {{"backup_folders", {"Desktop"}}}},
    };
    for (const auto& c : cases) {
        TestDir base;
        fs::create_directories(base.path() / "Desktop");
        std::ofstream(base.path() / "Desktop" / "a.txt") << "a";
        const fs::path root = base.path() / "root";
        if (c.root_exists) fs::create_directories(root);
        // Counts the calls to detection: with nothing to do, run_backup must return before it
        // looks for any folder.
        int detected = 0;
        auto detect_fn = [&] {
            ++detected;
            return std::vector<DetectedFolder>{{"Desktop", "Desktop", base.path() / "Desktop", true}};
        };
        const auto result = run_backup(root, "box", c.conf, detect_fn);
        EXPECT_TRUE(result.empty()) << c.name;
        EXPECT_EQ(detected, 0) << c.name;
        // A missing root must stay missing. Creating it would turn, say, an unmounted sync folder
        // into a new empty one.
        EXPECT_EQ(fs::exists(root), c.root_exists) << c.name;
        if (c.root_exists) {
            EXPECT_TRUE(fs::is_empty(root)) << c.name;
        }
    }
    // No detect_fn is given, so the real detect() would be used if the run got that far; the empty
    // root ends it first.
    EXPECT_TRUE(run_backup("", "box", {{"backup_folders", {"Desktop"}}}).empty());
}

// The failing folder is listed first, so a successful Pictures backup proves that the loop went
// on. A failed folder gets a log line but no entry in the result, which is how a caller can tell
// it from a folder with nothing to copy.
TEST(KnownFolders, RunBackupGoesOnAfterAFailedFolder) {
    TestDir base;
    const fs::path root = base.path() / "root";
    fs::create_directories(root / "Backups" / "box");
    // A file where the Desktop copy's folder should be.
    std::ofstream(root / "Backups" / "box" / "Desktop") << "in the way";
    for (const char* k : {"Desktop", "Pictures"}) {
        fs::create_directories(base.path() / k);
        std::ofstream(base.path() / k / "x.png") << "x";
    }
    auto detect_fn = [&] {
        return std::vector<DetectedFolder>{{"Desktop", "Desktop", base.path() / "Desktop", true},
                                           {"Pictures", "Pictures", base.path() / "Pictures", true}};
    };
    std::vector<std::string> lines;
    const auto result = run_backup(root, "box", {{"backup_folders", {"Desktop", "Pictures"}}}, detect_fn,
                                   [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(result.count("Desktop"), 0u);
    ASSERT_EQ(result.count("Pictures"), 1u);
    EXPECT_EQ(result.at("Pictures").copied, 1);
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
    // line is the error's own text, which may vary between systems.
    EXPECT_EQ(lines[0].rfind("backup Desktop failed: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "backup Pictures: +1 / -0 files");
}

// backup_step takes neither a clock nor a detection function, so HOME points to the test folder
// and XDG_CONFIG_HOME is cleared to keep the user's real folders out. The steps build on each
// other: the marker left by one call decides what the next one does.
TEST(KnownFolders, BackupStepRunsWhenEnabledAndDue) {
    TestDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    fs::create_directories(home.path() / "Documents");
    std::ofstream(home.path() / "Documents" / "cv.odt") << "cv";
    // The root sits beside Documents, not inside it; otherwise the overlap rule would skip the
    // only enabled folder.
    const fs::path root = home.path() / "Lumenvale";
    fs::create_directories(root);
    const fs::path copy = root / "Backups" / "box" / "Documents" / "cv.odt";

    backup_step({{"backup_folders", json::array()}}, root, "box");
    // The marker lives in Backups too, so its absence also shows that a step with nothing enabled
    // does not record a run.
    EXPECT_FALSE(fs::exists(root / "Backups")) << "nothing enabled";

    backup_step({{"backup_folders", {"Documents"}}}, root, "box");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(last_run_marker(root)));

    // Within the interval the step does nothing.
    std::ofstream(home.path() / "Documents" / "new.odt") << "new";
    // The marker was written a moment ago and the default interval is 900 s, so new.odt has to
    // wait.
    backup_step({{"backup_folders", {"Documents"}}}, root, "box");
    EXPECT_FALSE(fs::exists(copy.parent_path() / "new.odt"));

    // Once the marker is gone (a folder was switched on), it runs again.
    fs::remove(last_run_marker(root));
    backup_step({{"backup_folders", {"Documents"}}}, root, "box");
    EXPECT_TRUE(fs::exists(copy.parent_path() / "new.odt"));

    // Failures are swallowed: a root that is a file.
    const fs::path file_root = home.write("not-a-folder", "x");
    // No marker can be read below a regular file, so the backup counts as due and the step gets
    // past that check to the work that fails.
    EXPECT_NO_THROW(backup_step({{"backup_folders", {"Documents"}}}, file_root, "box"));
}
