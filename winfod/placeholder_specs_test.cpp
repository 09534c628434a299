/*
 * Checks how a flat provider manifest becomes the placeholder specs of one folder: child folders
 * first, then files, each group sorted by name without regard to letter case. Both tests build the
 * same small tree and compare whole specs by value, so a wrong flag, size, time or path fails as
 * surely as a wrong name.
 */
#include "winfod/placeholder_specs.h"

#include <gtest/gtest.h>

namespace lumvale::winfod {
namespace {

// B.txt is listed before a.txt and zeta before empty, so specs left in manifest order would not
// match the expected rows.
std::vector<fod::ProviderItem> tree() {
    return fod::items_from_manifest(nlohmann::json{
        {"files",
         {{{"path", "B.txt"}, {"size", 7}, {"sha256", "bb"}, {"mtime", 2.5}},
          {{"path", "a.txt"}, {"size", 3}, {"sha256", "aa"}, {"mtime", 1.0}},
          {{"path", "zeta/Über.pdf"}, {"size", 11}, {"sha256", "cc"}, {"mtime", 3.0}}}},
        {"folders", {"zeta", "empty"}}});
}

TEST(PlaceholderSpecs, OnePerChildFoldersFirstThenFilesByName) {
    struct Case {
        const char* name;
        const char* dir;
        std::vector<PlaceholderSpec> expected;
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
        auto specs = placeholder_specs(items, c.dir);
        // Stops the test on a count mismatch, because the loop below indexes c.expected by the
        // size of specs.
        ASSERT_EQ(specs.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < specs.size(); ++i)
            EXPECT_EQ(specs[i], c.expected[i]) << c.name << ": " << specs[i].debug_text();
    }
}

TEST(PlaceholderSpecs, SpecsOfTheSameItemAreEqual) {
    auto items = tree();
    EXPECT_EQ(placeholder_spec_of(items[0]), placeholder_spec_of(items[0]));
    EXPECT_FALSE(placeholder_spec_of(items[0]) == placeholder_spec_of(items[1]));
    EXPECT_EQ(PlaceholderSpec({"a", true, 0, 0, "a"}).debug_text(), "'a' dir");
    EXPECT_EQ(PlaceholderSpec({"b.txt", false, 12, 0, "b.txt"}).debug_text(), "'b.txt' file 12");
}

}  // namespace
}  // namespace lumvale::winfod
