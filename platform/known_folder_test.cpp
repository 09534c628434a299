/*
 * Pins the identifier behind each folder key, field by field, and checks that unknown or
 * differently cased keys give nothing.
 */
#include "platform/known_folder.h"

#include <gtest/gtest.h>

namespace lumvale::platform {
namespace {

TEST(KnownFolder, IdsOfTheFourFolders) {
    struct Case {
        const char* key;
        std::uint32_t data1;
        std::uint16_t data2;
        std::uint16_t data3;
        // Only the two ends of data4 are compared, indexes 0 and 7.
        std::uint8_t first;
        std::uint8_t last;
    } cases[] = {
        {"Desktop", 0xB4BFCC3A, 0xDB2C, 0x424C, 0xB0, 0x41},
        {"Documents", 0xFDD39AD0, 0x238F, 0x46AF, 0xAD, 0xC7},
        {"Pictures", 0x33E28130, 0x4E1E, 0x4676, 0x83, 0xBB},
        {"Downloads", 0x374DE290, 0x123F, 0x4565, 0x91, 0x7B},
    };
    for (const auto& c : cases) {
        auto id = known_folder_id(c.key);
        ASSERT_TRUE(id) << c.key;
        EXPECT_EQ(id->data1, c.data1) << c.key;
        EXPECT_EQ(id->data2, c.data2) << c.key;
        EXPECT_EQ(id->data3, c.data3) << c.key;
        EXPECT_EQ(id->data4[0], c.first) << c.key;
        EXPECT_EQ(id->data4[7], c.last) << c.key;
    }
    EXPECT_FALSE(known_folder_id("Music"));
    EXPECT_FALSE(known_folder_id("documents")) << "keys are exact";
    // 4 + 2 + 2 + 8 bytes without padding: the Windows code passes a FolderId where the shell
    // expects a GUID.
    static_assert(sizeof(FolderId) == 16);
}

}  // namespace
}  // namespace lumvale::platform
