/*
 * Pins which GUID texts are accepted and where their digits land.
 */
#include "winfod/cf_guid.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "winfod/sync_root_session.h"

namespace lumvale::cf {
namespace {

// The provider constant is held to the same literal value as the other texts, so changing it fails
// here. Lower case and outer blanks make no difference.
TEST(CfGuid, ParsesTheProviderIdentifierWithAndWithoutBraces) {
    const char* cases[] = {
        winfod::LUMVALE_PROVIDER_GUID,
        "6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C34",
        "  {6f4e2c1a-8b3d-4e7a-9c21-fda0b7e51c34}\n",
    };
    for (const char* text : cases) {
        GUID g = guid_from_string(text);
        EXPECT_EQ(g.Data1, 0x6F4E2C1Au) << text;
        EXPECT_EQ(g.Data2, 0x8B3D) << text;
        EXPECT_EQ(g.Data3, 0x4E7A) << text;
        const BYTE expected[8] = {0x9C, 0x21, 0xFD, 0xA0, 0xB7, 0xE5, 0x1C, 0x34};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(g.Data4[i], expected[i]) << text << " byte " << i;
    }
}

// The last row moves a dash one place: the digits still number 32, but the first groups are 9 and
// 3 wide, so only the width check refuses it.
TEST(CfGuid, RefusesTextThatIsNotAGuid) {
    const char* cases[] = {
        "",
        "{6F4E2C1A-8B3D-4E7A-9C21}",
        "6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C34-00",
        "6F4E2C1G-8B3D-4E7A-9C21-FDA0B7E51C34",
        "6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C3",
        "6F4E2C1A8-B3D-4E7A-9C21-FDA0B7E51C34",
    };
    for (const char* text : cases) EXPECT_THROW(guid_from_string(text), std::invalid_argument) << "'" << text << "'";
}

}  // namespace
}  // namespace lumvale::cf
