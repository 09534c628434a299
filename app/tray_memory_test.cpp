// The agent's memory switches take effect.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "app/tray_memory.h"

using namespace lumvale;

// Turns the switch on in the test's own process and reads the flag back from the kernel with
// prctl.
TEST(TrayMemory, SmallPagesSwitchIsSet) {
#if defined(__linux__) && defined(PR_GET_THP_DISABLE)
    use_small_pages();
    EXPECT_EQ(::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
#else
    GTEST_SKIP() << "no huge-page switch on this system";
#endif
}
