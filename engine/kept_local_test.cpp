#include "engine/kept_local.h"

#include <gtest/gtest.h>

#include "engine/paths.h"

using namespace lumvale;

namespace {

// Records told apart by a tag, hashed as content would be.
FileRecord rec(const std::string& tag) { return FileRecord{sha256_digest_of(tag), 1, 1.0}; }

using Reasons = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(FilesKeptLocal, CountsEachFileByTheCauseThatKeepsItHere) {
    // Docs has no grant of its own, so its files fall under "*". Team/Archive has one, and it
    // overrides the wider "rw" on Team for what lies below it.
    const Grants perms = {{"*", "ro"}, {"Team", "rw"}, {"Team/Archive", "ro"}, {"HR", "none"}};
    // Docs/synced.txt has the same digest here as in the local map and so needs no upload.
    // Docs/edited.txt differs ("old" against "new"), which makes it a local change.
    FileMap base = {{"Docs/synced.txt", rec("s")}, {"Docs/edited.txt", rec("old")}};
    FileMap local = {
        {"loose.txt", rec("a")},            // top of the root
        {"Docs/new.txt", rec("b")},         // "*" is read-only
        {"Docs/synced.txt", rec("s")},      // untouched since the last sync: on the server
        {"Docs/edited.txt", rec("new")},    // an edit in a read-only folder
        {"Docs/same.txt", rec("c")},        // already equal to the server's
        {"Team/plan.txt", rec("d")},        // writable: uploads
        {"Team/Archive/x.txt", rec("e")},   // a read-only grant below a writable one
        {"HR/mine.txt", rec("f")},          // no access
        {"HR/deeper/two.txt", rec("g")},
        {"Gone/unseen.txt", rec("h")},      // below a folder the scan could not read
    };
    // Docs/same.txt has no base record, so only this matching digest keeps it out of the report.
    // The entry for Docs/edited.txt matches neither its base nor its local digest, so that file
    // still counts.
    RemoteMap remote = {{"Docs/same.txt", ManifestEntry{.path = "Docs/same.txt", .sha256 = sha256_digest_of("c")}},
                        {"Docs/edited.txt", ManifestEntry{.path = "Docs/edited.txt", .sha256 = sha256_digest_of("server")}}};
    // A name that cannot sync comes in through this separate list and has no record in the local
    // map.
    Reasons names = {{"a\\b.txt", "name contains a backslash"}};
    PathSet left_alone = {"Gone"};

    KeptLocalReport report = files_kept_local(base, local, remote, perms, false, names, left_alone);

    // Six of the ten local files are counted: two below HR, three read-only ones and loose.txt.
    // The other four are synced.txt, same.txt, Team/plan.txt and Gone/unseen.txt. Docs is listed
    // once although two of its files count, and HR/deeper is folded into HR, where the grant sits.
    KeptLocalReport expected = {
        {KeptLocalCause::no_access, 2, {"HR"}},
        {KeptLocalCause::read_only, 3, {"Docs", "Team/Archive"}},
        {KeptLocalCause::top_level, 1, {}},
        {KeptLocalCause::unsyncable_name, 1, {"a\\b.txt"}},
    };
    EXPECT_EQ(report, expected);
}

TEST(FilesKeptLocal, AnAdministratorKeepsOnlyNamesThatCannotSync) {
    FileMap local = {{"loose.txt", rec("a")}, {"Docs/x.txt", rec("b")}};
    // With the fifth argument true, neither the file at the top nor the one in Docs is reported,
    // even though the grants are empty.
    EXPECT_EQ(files_kept_local({}, local, {}, {}, true, {}, {}), KeptLocalReport{});
    KeptLocalReport names = files_kept_local({}, local, {}, {}, true, Reasons{{"a\\b", "x"}}, {});
    EXPECT_EQ(names, (KeptLocalReport{{KeptLocalCause::unsyncable_name, 1, {"a\\b"}}}));
}

TEST(FilesKeptLocal, AUserWithoutGrantsKeepsEverythingAndADeletedServerFileCounts) {
    FileMap local = {{"Docs/a.txt", rec("a")}, {"Docs/b.txt", rec("b")}, {"Music/c.mp3", rec("c")}};
    // The digest equals the local one, but the entry is a tombstone, so b.txt does not count as
    // held by the server. That makes three files: a.txt, b.txt and c.mp3.
    RemoteMap remote = {{"Docs/b.txt", ManifestEntry{.path = "Docs/b.txt", .sha256 = sha256_digest_of("b"), .deleted = true}}};
    KeptLocalReport report = files_kept_local({}, local, remote, {}, false, {}, {});
    EXPECT_EQ(report, (KeptLocalReport{{KeptLocalCause::no_access, 3, {"Docs", "Music"}}}));
}

// A folder large enough to be counted on several threads: the counts and
// folders of every share add up.
TEST(FilesKeptLocal, ALargeFolderCountsEveryShare) {
    const Grants perms = {{"*", "rw"}, {"Shared", "ro"}, {"HR", "none"}};
    FileMap local;
    RemoteMap remote;
    constexpr int FILES = 60000;
    for (int i = 0; i < FILES; ++i) {
        // One file in 100 under Shared/<n>, one in 200 under HR, the rest synced.
        std::string path = i % 100 == 1   ? "Shared/s" + std::to_string(i % 7) + "/f" + std::to_string(i)
                           : i % 200 == 2 ? "HR/f" + std::to_string(i)
                                          : "Docs/f" + std::to_string(i);
        local.emplace(path, rec(path));
        if (path.rfind("Docs/", 0) == 0) remote.emplace(path, ManifestEntry{.path = path, .sha256 = sha256_digest_of(path)});
    }
    KeptLocalReport report = files_kept_local({}, local, remote, perms, false, {}, {});
    EXPECT_EQ(report, (KeptLocalReport{{KeptLocalCause::no_access, FILES / 200, {"HR"}},
                                       {KeptLocalCause::read_only, FILES / 100, {"Shared"}}}));
}

TEST(KeptLocalLines, OneLinePerCauseInPlainWords) {
    struct Case {
        KeptLocal kept;
        std::string line;
    };
    // The cases cover singular and plural, and the folder list: up to two folders are named and
    // the rest are counted, so three give "1 other folder" and four give "2 other folders". The
    // number of files is independent of the number of folders.
    const Case cases[] = {
        {{KeptLocalCause::read_only, 3, {"Docs"}},
         "3 files stay on this computer only: no write access to 'Docs' — ask your administrator."},
        {{KeptLocalCause::no_access, 1, {"Docs", "HR"}},
         "1 file stays on this computer only: no access to 'Docs' and 'HR' — ask your administrator."},
        {{KeptLocalCause::no_access, 9, {"A", "B", "C"}},
         "9 files stay on this computer only: no access to 'A', 'B' and 1 other folder — ask your administrator."},
        {{KeptLocalCause::read_only, 9, {"A", "B", "C", "D"}},
         "9 files stay on this computer only: no write access to 'A', 'B' and 2 other folders — ask your "
         "administrator."},
        {{KeptLocalCause::top_level, 1, {}},
         "1 file stays on this computer only: only administrators can add files at the top of the sync root — "
         "move it into a folder."},
        {{KeptLocalCause::top_level, 2, {}},
         "2 files stay on this computer only: only administrators can add files at the top of the sync root — "
         "move them into a folder."},
        {{KeptLocalCause::unsyncable_name, 1, {"a\\b.txt"}},
         "1 item stays on this computer only: a backslash in a name cannot sync ('a\\b.txt') — rename it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept_local_lines({c.kept}), std::vector<std::string>{c.line});
    }
    // An empty report gives no line at all, and two causes give two lines.
    EXPECT_EQ(kept_local_lines({}), std::vector<std::string>{});
    EXPECT_EQ(kept_local_lines({{KeptLocalCause::no_access, 1, {"A"}}, {KeptLocalCause::top_level, 1, {}}}).size(),
              2u);
}
