/*
 * Builds Access objects from small grant lists and compares levels, visibility and refusal texts
 * with fixed expectations. Hidden paths have no level, which the tables write as "". Refusals are
 * caught and flattened to one string, so denied and allowed calls can share a table.
 */
#include "server/access.h"

#include <gtest/gtest.h>

#include "server/api_error.h"

namespace lumvale::server {
namespace {

// Three grants nest here: for "Team/Board/y.doc" the keys score -1, 4 and 10, and the longest one
// closes the folder inside a writable one.
const Grants TEAM = {{"*", "ro"}, {"Team", "rw"}, {"Team/Board", "none"}};

TEST(AccessTest, MostSpecificGrantDecidesByWholeSegments) {
    struct Case {
        const char* path;
        const char* level;  // "" for hidden
    } cases[] = {
        {"Team/x.doc", "rw"},       {"Team/Board/y.doc", ""}, {"Team/Board", ""},
        {"Other/z.doc", "ro"},      {"Teamwork/a", "ro"},     {"Team", ""},  // a loose root file
        {"Team/Boardroom/b", "rw"},
    };
    Access access(false, TEAM);
    for (const auto& c : cases) {
        auto level = access.file_level(c.path);
        EXPECT_EQ(level.value_or(""), c.level) << c.path;
    }
}

TEST(AccessTest, NoCoveringGrantHidesAndEarlierGrantWinsTies) {
    // "Docs" is longer than "Doc", so it cannot cover it, and without "*" nothing else applies.
    Access none(false, {{"Docs", "rw"}});
    EXPECT_FALSE(none.file_level("Doc/a.txt"));
    EXPECT_FALSE(none.file_level("Other/a.txt"));
    // Both grants score -1 and the second does not beat the first, so "ro" stays.
    EXPECT_EQ(resolve_grant({{"*", "ro"}, {"*", "rw"}}, "a/b").level.value_or(""), "ro");
}

TEST(AccessTest, LooseRootFilesAreForAdministratorsOnly) {
    Access user(false, {{"*", "rw"}});
    // The empty grant list shows that an administrator's level does not come from grants.
    Access admin(true, {});
    EXPECT_FALSE(user.file_level("notes.txt"));
    EXPECT_EQ(admin.file_level("notes.txt").value_or(""), "rw");
    EXPECT_EQ(admin.file_level("Any/Deep/path.txt").value_or(""), "rw");
    // A top-level folder follows its own grant.
    EXPECT_EQ(user.folder_level("Docs").value_or(""), "rw");
}

TEST(AccessTest, SeesIntoFoldersAboveAGrant) {
    // A "none" grant below "Secret" is no reason to show "Secret", while the "rw" one opens the
    // way down through "Archive".
    Access access(false, {{"Archive/2024", "rw"}, {"Secret/Inner", "none"}});
    EXPECT_TRUE(access.sees_into(""));
    EXPECT_TRUE(access.sees_into("Archive"));
    EXPECT_TRUE(access.sees_into("Archive/2024/q1"));
    EXPECT_FALSE(access.sees_into("Archive/2023"));
    EXPECT_FALSE(access.sees_into("Secret"));
}

// Gives the status and detail of a refusal as one string, or "allowed" when the check returns.
// Exceptions of other types pass through and fail the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const ApiError& e) {
        return std::to_string(e.status()) + " " + e.body().at("detail").get<std::string>();
    }
    return "allowed";
}

TEST(AccessTest, RefusalsNameTheFolderInTheClientsWords) {
    // "Misc" has no grant of its own, so "*" decides and the message takes the path's first
    // segment. "Team/Board" is named in full because its own grant decided.
    Access access(false, {{"*", "ro"}, {"Finance", "ro"}, {"Team", "rw"}, {"Team/Board", "none"}, {"HR", "none"}});
    struct Case {
        std::function<void()> check;
        const char* expected;
    } cases[] = {
        {[&] { access.require_file_write("Finance/q1.xlsx"); }, "403 Folder Finance is read-only for this computer"},
        {[&] { access.require_file_write("Misc/a.txt"); }, "403 Folder Misc is read-only for this computer"},
        {[&] { access.require_file_read("HR/pay.pdf"); }, "403 Folder HR is not accessible on this computer"},
        {[&] { access.require_file_read("Team/Board/m.doc"); },
         "403 Folder Team/Board is not accessible on this computer"},
        {[&] { access.require_file_read("top.txt"); }, "403 Files outside a folder are not accessible on this computer"},
        {[&] { access.require_folder_write("HR"); }, "403 Folder HR is not accessible on this computer"},
        {[&] { access.require_file_write("Team/x.doc"); }, "allowed"},
        {[&] { access.require_file_read("Finance/q1.xlsx"); }, "allowed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(refusal(cases[i].check), cases[i].expected) << "case " << i;
    }
}

}  // namespace
}  // namespace lumvale::server
