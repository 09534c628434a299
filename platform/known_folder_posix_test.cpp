/*
 * Checks that off Windows both lookups, by identifier and by text, give nothing even for valid
 * input.
 */
#include "platform/known_folder.h"

#include <gtest/gtest.h>

namespace lumvale::platform {
namespace {

TEST(KnownFolderPosix, TheShellTableIsWindowsOnly) {
    EXPECT_FALSE(known_folder_path(FOLDERID_Documents));
    EXPECT_FALSE(known_folder_path("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"));
}

}  // namespace
}  // namespace lumvale::platform
