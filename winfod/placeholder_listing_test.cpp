/*
 * Builds items from a small manifest and checks the entries of several folders, then equality and
 * the debug text.
 */
#include "winfod/placeholder_listing.h"

#include <gtest/gtest.h>

namespace lumvale::winfod {
namespace {

// The files are listed out of order on purpose, with "B.txt" before "a.txt", so the expected order
// cannot come from the input.
std::vector<fod::ProviderItem> tree() {
    return fod::items_from_manifest(nlohmann::json{
        {"files",
         {{{"path", "B.txt"}, {"size", 7}, {"sha256", "bb"}, {"mtime", 2.5}},
          {{"path", "a.txt"}, {"size", 3}, {"sha256", "aa"}, {"mtime", 1.0}},
          {{"path", "zeta/Über.pdf"}, {"size", 11}, {"sha256", "cc"}, {"mtime", 3.0}}}},
        {"folders", {"zeta", "empty"}}});
}

// By byte value "B" sorts before "a", so the top row proves that case is ignored. It also shows
// that a nested file stays out of its grandparent's listing, and that an unknown folder gives an
// empty list and not an error.
TEST(PlaceholderEntrys, OnePerChildFoldersFirstThenFilesByName) {
    struct Case {
        const char* name;
        const char* dir;
        std::vector<PlaceholderEntry> expected;
    } cases[] = {
        {"top",
         "",
         {{"empty", true, 0, 0.0, "empty"},
          {"zeta", true, 0, 0.0, "zeta"},
          {"a.txt", false, 3, 1.0, "a.txt"},
          {"B.txt", false, 7, 2.5, "B.txt"}}},
        {"sub-folder with a non-ASCII file", "zeta", {{"Über.pdf", false, 11, 3.0, "zeta/Über.pdf"}}},
        {"sub-folder written with slashes", "/zeta/", {{"Über.pdf", false, 11, 3.0, "zeta/Über.pdf"}}},
        {"folder without children", "empty", {}},
        {"unknown folder", "nowhere", {}},
    };
    auto items = tree();
    for (const auto& c : cases) {
        auto entries = placeholder_specs(items, c.dir);
        // Must be an ASSERT: the loop below indexes both lists with one counter and would run past
        // the shorter.
        ASSERT_EQ(entries.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i], c.expected[i]) << c.name << ": " << entries[i].debug_text();
    }
}

TEST(PlaceholderEntrys, SpecsOfTheSameItemAreEqual) {
    auto items = tree();
    EXPECT_EQ(placeholder_entry_of(items[0]), placeholder_entry_of(items[0]));
    EXPECT_FALSE(placeholder_entry_of(items[0]) == placeholder_entry_of(items[1]));
    EXPECT_EQ(PlaceholderEntry({"a", true, 0, 0, "a"}).debug_text(), "'a' dir");
    EXPECT_EQ(PlaceholderEntry({"b.txt", false, 12, 0, "b.txt"}).debug_text(), "'b.txt' file 12");
}

}  // namespace
}  // namespace lumvale::winfod
