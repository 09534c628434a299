/*
 * Exercises folder listing, the tick rules and the stored online-only list on plain data, with no
 * window. Tests are mainly tables of cases run in one loop, with the path or case name streamed
 * into the failure text. The server side is a callable that builds a manifest in memory or throws,
 * while the disk side is a real temporary directory. The click tests go from path to index with
 * find, change ticks with click, then read the result back through state, unticked_tops or
 * online_only_after_apply.
 */
#include "app/folder_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_dir.h"

using namespace lumvale;
using Paths = std::vector<std::string>;

namespace {

// Sets has_files, because an answer without it counts as no server at all and its folders would be
// left out of the listing.
Manifest manifest_of(std::vector<std::pair<std::string, bool>> files, Paths folders) {
    Manifest m;
    m.has_files = true;
    for (auto& [path, deleted] : files) {
        ManifestEntry e;
        e.path = path;
        // The digest is dereferenced unchecked, so the text must be valid: 64 hex digits make the
        // 32 bytes of a SHA-256. The entries share it because these tests look only at paths.
        e.sha256 = *Sha256Digest::from_hex(std::string(64, 'a'));
        e.deleted = deleted;
        m.files.push_back(e);
    }
    m.folders = std::move(folders);
    return m;
}

// Flattens a list so that it compares with one literal: {"a", "a/b"} becomes "a|a/b", and an empty
// list becomes "".
std::string join(const Paths& p) {
    std::string s;
    for (const auto& x : p) s += (s.empty() ? "" : "|") + x;
    return s;
}

}  // namespace

// Leading, doubled and trailing slashes yield no empty names, so "/x/y" starts at "x" and "a//b/"
// ends at "a/b". An empty path adds nothing.
TEST(FolderTree, AddingAPathAddsItsAncestors) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"a/b/c", "a|a/b|a/b/c"},
        {"a", "a"},
        {"a//b/", "a|a/b"},
        {"/x/y", "x|x/y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Paths out;
        add_folder_with_ancestors(out, c.path);
        EXPECT_EQ(join(out), c.want) << c.path;
    }
}

// On disk, Docs counts although its only content is a hidden folder, which is skipped with all
// below it. The file directly under the root adds no folder.
TEST(FolderTree, ListingJoinsServerAndDisk) {
    TestDir root;
    root.write("Local only/sub/f.txt", "x");
    root.write(".hidden/inside/f.txt", "x");
    root.write("Docs/.git/objects/f", "x");
    root.write(".lumvale/config.json", "{}");
    root.write("top-level file.txt", "x");

    // "Gone/deep" comes from a deleted entry and must still be listed. "at-top.txt" has an empty
    // parent path and ".secret" begins with a dot, so neither adds a folder. "B" shows that an
    // entry of folders may lack the trailing slash.
    const auto server = [] {
        return manifest_of({{"Docs/Archive/old.txt", false},
                            {"Gone/deep/x.txt", true},
                            {"at-top.txt", false},
                            {".secret/a.txt", false},
                            {"a/lower.txt", false}},
                           {"Empty/", "B", "Nested/Empty/"});
    };
    struct Case {
        const char* name;
        std::function<Manifest()> fetch;
        Paths want;
    } cases[] = {
        {"server and disk",
         server,
         {"B", "Docs", "Docs/Archive", "Empty", "Gone", "Gone/deep", "Local only", "Local only/sub", "Nested",
          "Nested/Empty", "a"}},
        {"server unreachable", [] () -> Manifest { throw std::runtime_error("connection refused"); },
         {"Docs", "Local only", "Local only/sub"}},
        {"answer without files", [] { return Manifest{}; }, {"Docs", "Local only", "Local only/sub"}},
        {"no server at all", nullptr, {"Docs", "Local only", "Local only/sub"}},
    };
    // The walk sees the same root in each case, so the three rows without a usable server expect
    // the same disk folders. In the first row "a" comes last because capitals sort before lower
    // case.
    for (const auto& c : cases) EXPECT_EQ(list_all_folders(root.path(), c.fetch), c.want) << c.name;
}

TEST(FolderTree, MissingRootListsNothingLocally) {
    TestDir dir;
    // Walking a root that does not exist must end in an empty list, not an exception.
    EXPECT_TRUE(local_folders(dir.path() / "nowhere").empty());
}

TEST(FolderTree, TreeShapeAndInitialTicks) {
    // The input is unsorted on purpose. Since '-' sorts before '/', "Docs-old" lands between
    // "Docs" and "Docs/Archive", so a folder's subtree is not always a contiguous run of indexes
    // and parents must be found by path. The video entry names no folder of the tree and must not
    // change a tick.
    FolderTree tree({"Docs", "Docs/Archive", "Docs/Archive/2020", "Docs-old", "Photos", "B", "a"},
                    {"Docs/Archive", "Docs/big-video.mp4"});
    struct Case {
        const char* path;
        const char* parent;
        int depth;
        bool ticked;
        TickState state;
        std::size_t children;
    } cases[] = {
        {"B", "", 0, true, TickState::ticked, 0},
        {"Docs", "", 0, true, TickState::partial, 1},
        {"Docs/Archive", "Docs", 1, false, TickState::unticked, 1},
        {"Docs/Archive/2020", "Docs/Archive", 2, false, TickState::unticked, 0},
        {"Docs-old", "", 0, true, TickState::ticked, 0},
        {"a", "", 0, true, TickState::ticked, 0},
    };
    for (const auto& c : cases) {
        const int i = tree.find(c.path);
        // Stops the test here, since the accessors below index vectors unchecked and NONE is -1.
        ASSERT_NE(i, FolderTree::NONE) << c.path;
        const int p = tree.parent(i);
        // A top-level folder has NONE as parent, which must not be passed to path.
        EXPECT_EQ(p == FolderTree::NONE ? "" : tree.path(p), c.parent) << c.path;
        EXPECT_EQ(tree.depth(i), c.depth) << c.path;
        EXPECT_EQ(tree.ticked(i), c.ticked) << c.path;
        EXPECT_EQ(tree.state(i), c.state) << c.path;
        EXPECT_EQ(tree.children(i).size(), c.children) << c.path;
        EXPECT_FALSE(tree.expanded(i)) << c.path;
    }
    Paths top;
    for (int i : tree.top()) top.push_back(tree.name(i));
    EXPECT_EQ(top, (Paths{"B", "Docs", "Docs-old", "Photos", "a"}));
    EXPECT_EQ(tree.name(tree.find("Docs/Archive/2020")), "2020");
    EXPECT_EQ(tree.find("Nope"), FolderTree::NONE);
}

TEST(FolderTree, ClicksAndApply) {
    // Rows that use this full list model a reachable server. The row that lists only Docs and
    // Photos models an unreachable one, where the stored "Server only" has no tree folder and must
    // survive the Apply.
    const Paths folders{"Docs", "Docs/Archive", "Docs/Archive/2020", "Docs/Work", "Photos", "Server only"};
    struct Case {
        const char* name;
        Paths stored;
        Paths folders;  // as listed this time
        std::vector<const char*> clicks;
        // Ticking Archive after unticking Docs leaves Docs itself unticked, so Docs remains the
        // only top. Work is unticked too, but its parent already covers it.
        Paths want_tops;
        Paths want_stored;
    } cases[] = {
        {"nothing changed", {}, folders, {}, {}, {}},
        {"file entry survives", {"Docs/big-video.mp4"}, folders, {}, {}, {"Docs/big-video.mp4"}},
        {"unticking Docs stores only Docs", {}, folders, {"Docs"}, {"Docs"}, {"Docs"}},
        {"untick Docs, tick Archive alone", {}, folders, {"Docs", "Docs/Archive"}, {"Docs"}, {"Docs"}},
        {"only Archive", {}, folders, {"Docs/Archive"}, {"Docs/Archive"}, {"Docs/Archive"}},
        {"ticking a stored folder again", {"Photos", "Docs/big-video.mp4"}, folders, {"Photos"}, {},
         {"Docs/big-video.mp4"}},
        {"server-only entry kept while unreachable", {"Server only"}, {"Docs", "Photos"}, {"Photos"}, {"Photos"},
         {"Photos", "Server only"}},
        {"listed folder entry replaced by the tree", {"Server only"}, folders, {}, {"Server only"},
         {"Server only"}},
        {"stored subfolder under a newly unticked parent", {"Docs/Archive"}, folders, {"Docs"}, {"Docs"}, {"Docs"}},
        {"two tops sorted", {}, folders, {"Photos", "Docs/Work"}, {"Docs/Work", "Photos"}, {"Docs/Work", "Photos"}},
    };
    for (const auto& c : cases) {
        // A fresh tree per case keeps clicks from carrying over, and the clicks within a case run
        // in order because each one inverts the current tick.
        FolderTree tree(c.folders, c.stored);
        for (const char* p : c.clicks) {
            const int i = tree.find(p);
            ASSERT_NE(i, FolderTree::NONE) << c.name << ": " << p;
            tree.click(i);
        }
        EXPECT_EQ(tree.unticked_tops(), c.want_tops) << c.name;
        // A stored entry that is a tree folder is dropped and only the tree's tops return: stored
        // "Docs/Archive" with Docs unticked gives just "Docs".
        EXPECT_EQ(online_only_after_apply(c.stored, tree), c.want_stored) << c.name;
    }
}

TEST(FolderTree, ClickCascadesAndPartialStatesFollow) {
    FolderTree tree({"Docs", "Docs/Archive", "Docs/Archive/2020", "Docs/Work"}, {});
    // Indexes are looked up once and stay valid, because clicks change ticks and not the sorted
    // paths.
    const int docs = tree.find("Docs"), archive = tree.find("Docs/Archive"), y2020 = tree.find("Docs/Archive/2020");
    // One unticked leaf makes both ancestors partial, so the state must look at any depth and not
    // only at direct children.
    tree.click(y2020);
    EXPECT_EQ(tree.state(docs), TickState::partial);
    EXPECT_EQ(tree.state(archive), TickState::partial);
    EXPECT_EQ(tree.state(y2020), TickState::unticked);
    // A partial folder is ticked: the click unticks it and everything below.
    tree.click(docs);
    for (const char* p : {"Docs", "Docs/Archive", "Docs/Archive/2020", "Docs/Work"})
        EXPECT_EQ(tree.state(tree.find(p)), TickState::unticked) << p;
    // Ticking again does not restore the earlier mix: 2020, unticked before Docs was clicked,
    // comes back ticked.
    tree.click(docs);
    for (const char* p : {"Docs", "Docs/Archive", "Docs/Archive/2020", "Docs/Work"})
        EXPECT_EQ(tree.state(tree.find(p)), TickState::ticked) << p;
}

TEST(FolderTree, StoredFolderShowsUntickedWithEverythingBelow) {
    // After "untick Docs, tick Archive" stored "Docs", the next opening shows
    // Archive unticked too.
    FolderTree tree({"Docs", "Docs/Archive"}, {"Docs"});
    EXPECT_FALSE(tree.ticked(tree.find("Docs/Archive")));
}

TEST(FolderTree, EventLine) {
    struct Case {
        Paths tops;
        const char* want;
    } cases[] = {
        {{}, "Folders kept on this PC updated"},
        {{"Docs"}, "Folders kept on this PC updated · online-only: Docs"},
        {{"Photos", "Docs/Work"}, "Folders kept on this PC updated · online-only: Docs/Work, Photos"},
    };
    // The last row passes its tops out of order, so the line has to sort them itself.
    for (const auto& c : cases) EXPECT_EQ(folders_updated_line(c.tops), c.want) << join(c.tops);
}
