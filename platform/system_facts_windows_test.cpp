/*
 * Compares the reported facts with the machine running the test, so exact values are expected only
 * where the platform fixes them and the rest are checked by relation.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

namespace lumvale::platform {
namespace {

TEST(SystemFactsWindows, TheSystemDescribesItself) {
    EXPECT_FALSE(host_name().empty());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(os_description().rfind("Windows-", 0), 0u) << os_description();
    EXPECT_EQ(machine_type(), "AMD64");
    EXPECT_GT(cpu_count(), 0u);
    OsIdentity id = os_identity();
    EXPECT_EQ(id.make, "Windows");
    EXPECT_FALSE(id.build.empty());
    auto memory = memory_figures();
    ASSERT_TRUE(memory.total);
    ASSERT_TRUE(memory.available);
    EXPECT_LE(*memory.available, *memory.total);
    auto disk = disk_usage(std::filesystem::temp_directory_path());
    ASSERT_TRUE(disk);
    EXPECT_LE(disk->free, disk->total);
    EXPECT_FALSE(disk_usage("Z:\\lumvale\\no\\such\\folder"));
}

}  // namespace
}  // namespace lumvale::platform
