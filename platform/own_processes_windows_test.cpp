#include "platform/own_processes.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace lumvale::platform {
namespace {

TEST(OwnProcessesWindows, NeverThisProcessAndNothingForAnUnusedSwitch) {
    const auto exe = current_executable();
    EXPECT_TRUE(own_processes(exe, "--lumvale-switch-nobody-uses").empty());
    // This process runs exe, but is excluded whatever its arguments.
    EXPECT_TRUE(own_processes(exe, "").empty());
    EXPECT_TRUE(own_processes({}, "--tray").empty());
    EXPECT_EQ(end_own_processes(exe, "--lumvale-switch-nobody-uses", 0.0), 0);
}

}  // namespace
}  // namespace lumvale::platform
