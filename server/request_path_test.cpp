/*
 * Checks that bad request paths are refused with 400, that good ones come back in canonical form,
 * and that parent folders are listed from the top down.
 */
#include "server/request_path.h"

#include <gtest/gtest.h>

#include "server/api_error.h"

namespace lumvale::server {
namespace {

TEST(RequestPathTest, RefusesUnsafePathsWith400) {
    const char* unsafe[] = {"",     "/etc/passwd", "\\share\\x", "a/../b", "..",  "a/./b", "a//b",
                            "a/",   "C:/x",        "a:b",        "a\nb",   "a\x01", "bad\xff", "Docs\\a.txt"};
    for (const char* raw : unsafe) {
        try {
            checked_relpath(raw);
            // ADD_FAILURE records the failure without leaving the loop, so one run reports every
            // accepted path. PrintToString makes control bytes readable in the output.
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(std::string(raw));
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status(), 400) << raw;
        }
    }
}

TEST(RequestPathTest, GivesTheCanonicalForm) {
    struct Case {
        const char* raw;
        const char* expected;
    } cases[] = {
        {"Docs/a.txt", "Docs/a.txt"},
        {"Caf\x65\xcc\x81/x", "Caf\xc3\xa9/x"},  // NFD e + combining acute -> NFC
        {"a b/ü.txt", "a b/ü.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(checked_relpath(c.raw), c.expected) << c.raw;
    // checked_relpath refuses this same empty text in the first test; only checked_dir takes it as
    // the root.
    EXPECT_EQ(checked_dir(""), "");
}

TEST(RequestPathTest, ParentFoldersShortestFirst) {
    EXPECT_EQ(parent_folders("a/b/c.txt"), (std::vector<std::string>{"a", "a/b"}));
    EXPECT_TRUE(parent_folders("c.txt").empty());
}

}  // namespace
}  // namespace lumvale::server
