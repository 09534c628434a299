/*
 * Pins the exact JSON text and identifiers that the item functions produce, and which manifest
 * entries count as changes. Item shapes are compared as whole strings, so key order, escaping and
 * number format are checked together with the values. The appending writer is tested against
 * item_json instead of against literals, which ties the two to each other. Most tests are tables
 * whose case name is printed when a check fails.
 */
#include "fod/fp_items.h"

#include <gtest/gtest.h>

#include "base/json_file.h"

namespace lumvale::fod {
namespace {

using nlohmann::json;

// The two directions are separate tables because the mapping is not one to one: "", ROOT_ID and
// "__root__" all lead to the empty path, but the empty path leads back only to ROOT_ID.
TEST(Identifiers, MapBothWays) {
    struct Case {
        const char* name;
        std::string path;
        std::string identifier;
    } to_id[] = {
        {"top", "", ROOT_ID},
        {"slashes only", "///", ROOT_ID},
        {"nested", "a/b.txt", "a/b.txt"},
        {"surrounding slashes", "/a/b/", "a/b"},
    };
    for (const auto& c : to_id) EXPECT_EQ(identifier_for_path(c.path), c.identifier) << c.name;
    struct Back {
        const char* name;
        std::string identifier;
        std::string path;
    } to_path[] = {
        {"empty", "", ""},
        {"root id", ROOT_ID, ""},
        {"root alias", "__root__", ""},
        {"plain", "docs/x", "docs/x"},
        {"slashes stripped", "/docs/x/", "docs/x"},
    };
    for (const auto& c : to_path) EXPECT_EQ(path_for_identifier(c.identifier), c.path) << c.name;
}

TEST(ItemJson, ShapeAndOrder) {
    // Revision 7 shows up twice, as the number in "rev" and as the string in "metadataVersion";
    // the hash likewise fills both "sha256" and "contentVersion".
    EXPECT_EQ(to_json_text(item_json({"docs/a.txt", 12, "cafe", false, 3.5}, 7)),
              R"({"identifier":"docs/a.txt","parentIdentifier":"docs","name":"a.txt","path":"docs/a.txt",)"
              R"("isDir":false,"size":12,"mtime":3.5,"sha256":"cafe","rev":7,"contentVersion":"cafe","metadataVersion":"7"})");
    // Leaves out the revision to cover its default of 0. The parent of a top-level item is the
    // root identifier, not an empty string.
    EXPECT_EQ(to_json_text(item_json({"top", 0, "", true, 0})),
              R"({"identifier":"top","parentIdentifier":"NSFileProviderRootContainerItemIdentifier","name":"top",)"
              R"("path":"top","isDir":true,"size":0,"mtime":0.0,"sha256":"","rev":0,"contentVersion":"","metadataVersion":"0"})");
    // The times here are integer zeros, so the text is 0 where the folder above has 0.0.
    EXPECT_EQ(to_json_text(root_item_json()),
              R"({"identifier":"NSFileProviderRootContainerItemIdentifier","parentIdentifier":"NSFileProviderRootContainerItemIdentifier",)"
              R"("name":"Lumenvale","path":"","isDir":true,"size":0,"mtime":0,"sha256":"","rev":0,"contentVersion":"","metadataVersion":"0"})");
    EXPECT_EQ(to_json_text(_entry_item_json({{"path", "/x/é.txt"}, {"size", nullptr}, {"mtime", 5}, {"rev", 9}})),
              R"({"identifier":"x/\u00e9.txt","parentIdentifier":"x","name":"\u00e9.txt","path":"x/\u00e9.txt",)"
              R"("isDir":false,"size":0,"mtime":5,"sha256":"","rev":9,"contentVersion":"","metadataVersion":"9"})");
}

// The cases aim at places where hand-written JSON could drift from the library's: quotes,
// backslashes and tabs, a character that needs a surrogate pair, and doubles that are whole, small
// or long.
TEST(AppendItemJson, WritesExactlyWhatItemJsonWrites) {
    struct Case {
        const char* name;
        ProviderItem item;
        std::int64_t rev;
    } cases[] = {
        {"plain file", {"docs/a.txt", 12, "cafe", false, 3.5}, 7},
        {"folder at the top", {"top", 0, "", true, 0.0}, 0},
        {"real times and sizes", {"x/y/z.bin", 52428800, std::string(64, 'f'), false, 1700000123.456789}, 123456},
        {"names to escape", {"Résumé/\"quoted\" \\ tab\t.txt", 1, "", false, 1e-3}, 1},
        {"a whole mtime", {"w.txt", 1, "", false, 1700000000.0}, 2},
        {"beyond the BMP", {"emoji 😀.txt", 3, "", false, 0.25}, 3},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, since the function appends and would otherwise carry over
        // the previous item.
        std::string fast;
        append_item_json(fast, c.item, c.rev);
        EXPECT_EQ(fast, to_json_text(item_json(c.item, c.rev))) << c.name;
    }
}

TEST(RevIndex, LaterEntriesWinAndTombstonesCount) {
    // Both spellings of "a" strip to one key, so the tombstone's 5 replaces 1. The null revision
    // of "b" counts as 0, and "/" strips to nothing and is left out.
    json m = {{"files", {{{"path", "a"}, {"rev", 1}}, {{"path", "/a/"}, {"rev", 5}, {"deleted", true}},
                         {{"path", "b"}, {"rev", nullptr}}, {{"path", "/"}, {"rev", 9}}}}};
    RevIndex want = {{"a", 5}, {"b", 0}};
    EXPECT_EQ(_rev_index(m), want);
}

TEST(ChangesSince, ListsWhatCameAfterTheAnchor) {
    // The last entry has the highest revision but no usable path, so it appears in neither list
    // even when the anchor is below 7.
    json files = {{{"path", "old.txt"}, {"rev", 2}, {"sha256", "o"}, {"size", 1}},
                  {{"path", "new.txt"}, {"rev", 5}, {"sha256", "n"}, {"size", 2}, {"mtime", 1.5}},
                  {{"path", "gone/x.txt"}, {"rev", 6}, {"deleted", true}},
                  {{"path", "//"}, {"rev", 7}}};
    struct Case {
        const char* name;
        json manifest;
        std::int64_t anchor;
        std::vector<std::string> updates;
        std::vector<std::string> deletions;
        // Expected anchor in the answer: the manifest's "max_rev", or the given anchor when that
        // is absent or 0.
        std::int64_t new_anchor;
    } cases[] = {
        {"from the start", {{"files", files}, {"max_rev", 7}}, 0, {"old.txt", "new.txt"}, {"gone/x.txt"}, 7},
        {"after rev 2", {{"files", files}, {"max_rev", 7}}, 2, {"new.txt"}, {"gone/x.txt"}, 7},
        {"at max_rev: nothing, anchor unchanged", {{"files", files}, {"max_rev", 7}}, 7, {}, {}, 7},
        {"no max_rev keeps the given anchor", {{"files", files}}, 5, {}, {"gone/x.txt"}, 5},
        {"max_rev 0 keeps the given anchor", {{"files", files}, {"max_rev", 0}}, 3, {"new.txt"}, {"gone/x.txt"}, 3},
    };
    for (const auto& c : cases) {
        auto out = changes_since(c.manifest, c.anchor);
        std::vector<std::string> updates, deletions;
        for (const auto& u : out["updates"]) {
            updates.push_back(u["identifier"].get<std::string>());
            // Updates come from file entries, so none may be marked as a folder.
            EXPECT_FALSE(u["isDir"].get<bool>()) << c.name;
        }
        for (const auto& d : out["deletions"]) deletions.push_back(d.get<std::string>());
        EXPECT_EQ(updates, c.updates) << c.name;
        EXPECT_EQ(deletions, c.deletions) << c.name;
        EXPECT_EQ(out["anchor"].get<std::int64_t>(), c.new_anchor) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::fod
