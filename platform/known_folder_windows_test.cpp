/*
 * Asks the real shell for the folders and checks that text and binary identifiers agree.
 */
#include "platform/known_folder.h"

#include <gtest/gtest.h>

namespace lumvale::platform {
namespace {

TEST(KnownFolderWindows, TheShellAnswersForEachFolderById) {
    const char* keys[] = {"Desktop", "Documents", "Pictures", "Downloads"};
    for (const char* key : keys) {
        // Dereferencing is fine for these keys, as known_folder_id knows all four.
        auto path = known_folder_path(*known_folder_id(key));
        ASSERT_TRUE(path) << key;
        EXPECT_TRUE(path->is_absolute()) << key << ": " << path->string();
    }
}

TEST(KnownFolderWindows, TextAndIdGiveTheSameFolder) {
    EXPECT_EQ(known_folder_path("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"), known_folder_path(FOLDERID_Documents));
    // Lower-case hex digits must parse to the same identifier.
    EXPECT_EQ(known_folder_path("{374de290-123f-4565-9164-39c4925e467b}"), known_folder_path(FOLDERID_Downloads));
    EXPECT_FALSE(known_folder_path("not a guid"));
    // Well-formed, so it passes the parser and is refused by the folder lookup instead.
    EXPECT_FALSE(known_folder_path("{00000000-0000-0000-0000-000000000001}")) << "an id the shell does not know";
}

}  // namespace
}  // namespace lumvale::platform
