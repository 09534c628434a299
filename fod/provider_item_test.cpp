/*
 * Checks, through tables of cases, how manifest JSON becomes a flat, ordered list of items and how
 * that list answers a folder listing. Small helpers build the manifest entries,
 * items_from_manifest turns them into items, and children_of picks and sorts one folder's entries
 * out of that list. Results are flattened to tagged path strings, so one vector comparison covers
 * kind, path and order together.
 */
#include "fod/provider_item.h"

#include <gtest/gtest.h>

namespace lumvale::fod {
namespace {

using nlohmann::json;

// Keeps the order of the input and sorts nothing, so callers can test ordering; a folder docs
// gives "d:docs".
std::vector<std::string> describe(const std::vector<ProviderItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back((i.is_dir ? "d:" : "f:") + i.path);
    return out;
}

json live(const std::string& path, std::int64_t size = 1) {
    return {{"path", path}, {"size", size}, {"sha256", "ab"}, {"mtime", 5.0}, {"deleted", false}, {"rev", 1}};
}

// Still carries a path and a hash, so the deleted flag is what must keep the entry and its parent
// folders out.
json gone(const std::string& path) { return {{"path", path}, {"sha256", "ab"}, {"deleted", true}, {"rev", 2}}; }

TEST(ItemsFromManifest, BuildsTheTreeAsTheCasesSay) {
    // Live files imply their parents, but listed folders do not: a/b.txt brings in folder a, while
    // x/y is expected without an item for x. B (0x42) sorts before a (0x61), and é comes after
    // both.
    struct Case {
        const char* name;
        json manifest;
        std::vector<std::string> want;
    } cases[] = {
        {"implied folders from the top down", {{"files", {live("docs/plans/notes.txt")}}},
         {"d:docs", "d:docs/plans", "f:docs/plans/notes.txt"}},
        {"a deleted file implies nothing", {{"files", {gone("old/x.txt")}}}, {}},
        {"a listed folder survives its deleted files", {{"folders", {"keep"}}, {"files", {gone("keep/x.txt")}}},
         {"d:keep"}},
        {"slashes around paths are stripped", {{"folders", {"/x/y/"}}, {"files", {live("/a/b.txt/")}}},
         {"d:a", "f:a/b.txt", "d:x/y"}},
        {"an entry of slashes only is skipped", {{"folders", {"///", nullptr}}, {"files", {live("//")}}}, {}},
        {"a live file replaces a folder of the same path", {{"folders", {"same"}}, {"files", {live("same")}}},
         {"f:same"}},
        {"missing lists count as empty", json::object(), {}},
        {"null lists count as empty", {{"files", nullptr}, {"folders", nullptr}}, {}},
        {"code-point order, case-sensitive", {{"files", {live("b"), live("B"), live("a"), live("é")}}},
         {"f:B", "f:a", "f:b", "f:é"}},
        {"an existing file is not turned into a folder by a deeper path",
         {{"files", {live("x"), live("x/y")}}}, {"f:x", "f:x/y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(items_from_manifest(c.manifest)), c.want) << c.name;
    }
}

TEST(ItemsFromManifest, TakesFieldsAndDefaults) {
    // The second entry has null values and no deleted key; it must still come out as a live file
    // with zero size, empty hash and zero mtime.
    json m = {{"files",
               {{{"path", "a.txt"}, {"size", 12}, {"sha256", "cafe"}, {"mtime", 7.5}, {"deleted", false}},
                {{"path", "b.txt"}, {"size", nullptr}, {"sha256", nullptr}, {"mtime", nullptr}}}}};
    auto items = items_from_manifest(m);
    // ASSERT ends the test here on a wrong count, before the indexing below could run past the
    // end.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ProviderItem{"a.txt", 12, "cafe", false, 7.5}));
    EXPECT_EQ(items[1], (ProviderItem{"b.txt", 0, "", false, 0.0}));
}

TEST(ProviderItem, NameParentAndDebugText) {
    // The debug text shows the first eight characters of the hash, and "dir" in place of size and
    // hash for a folder. A top-level item's parent is the empty string, the same value children_of
    // takes for the root.
    struct Case {
        const char* name;
        ProviderItem item;
        std::string want_name, want_parent, want_debug;
    } cases[] = {
        {"nested file", {"a/b/c.txt", 10, "0123456789abcdef", false, 0}, "c.txt", "a/b",
         "ProviderItem(a/b/c.txt 10B 01234567)"},
        {"top folder", {"docs", 0, "", true, 0}, "docs", "", "ProviderItem(docs dir)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.item.name(), c.want_name) << c.name;
        EXPECT_EQ(c.item.parent(), c.want_parent) << c.name;
        EXPECT_EQ(c.item.debug_text(), c.want_debug) << c.name;
    }
}

TEST(ChildrenOf, OrdersFoldersFirstThenByNameIgnoringCase) {
    // docs/Beta exists only because docs/Beta/x implies it, and it stays separate from the listed
    // docs/beta.
    const std::vector<ProviderItem> items = items_from_manifest(
        {{"folders", {"zeta", "docs/Alpha", "docs/beta"}},
         {"files", {live("B.txt"), live("a.txt"), live("docs/Zed.md"), live("docs/apple.md"), live("docs/Apple.md"),
                    live("docs/Beta/x"), live("Ärger.txt"), live("ärmel.txt")}}});
    struct Case {
        const char* name;
        std::string dir;
        std::vector<std::string> want;
    } cases[] = {
        {"top: zeta, a.txt, B.txt", "", {"d:docs", "d:zeta", "f:a.txt", "f:B.txt", "f:Ärger.txt", "f:ärmel.txt"}},
        {"names equal but for case keep path order", "docs",
         {"d:docs/Alpha", "d:docs/Beta", "d:docs/beta", "f:docs/Apple.md", "f:docs/apple.md", "f:docs/Zed.md"}},
        {"slashes around the folder are stripped", "/docs/Beta/", {"f:docs/Beta/x"}},
        {"a file has no children", "a.txt", {}},
        {"an unknown folder has no children", "nope", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(children_of(items, c.dir)), c.want) << c.name;
    }
}

TEST(ChildrenOf, AFolderBeforeTwoFilesOfEitherCase) {
    // Built by hand in path order with the folder last, so children_of itself has to move zeta to
    // the front and put a.txt before B.txt.
    std::vector<ProviderItem> items = {{"B.txt", 1, "", false, 0}, {"a.txt", 1, "", false, 0}, {"zeta", 0, "", true, 0}};
    EXPECT_EQ(describe(children_of(items, "")), (std::vector<std::string>{"d:zeta", "f:a.txt", "f:B.txt"}));
}

}  // namespace
}  // namespace lumvale::fod
