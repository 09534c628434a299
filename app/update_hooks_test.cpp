#include "app/update_hooks.h"

#include <gtest/gtest.h>

#include "app/conf/build_settings.h"
#include "app/tray_update.h"

namespace lumvale {
namespace {

TEST(UpdateHooks, FillsEveryTrayHook) {
    TrayUpdateHooks& hooks = tray_update_hooks();
    const TrayUpdateHooks before = hooks;
    hooks = TrayUpdateHooks{};
    install_update_hooks();
    struct Case {
        const char* name;
        bool set;
    } cases[] = {
        {"staged_version", static_cast<bool>(hooks.staged_version)},
        {"apply_staged_update", static_cast<bool>(hooks.apply_staged_update)},
        {"check_for_update", static_cast<bool>(hooks.check_for_update)},
        {"report_status", static_cast<bool>(hooks.report_status)},
        {"update_loop", static_cast<bool>(hooks.update_loop)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.set) << c.name;
    }
    // A development build is not the shipped executable: the check returns
    // at once without touching the network.
    if (!FROZEN) {
        EXPECT_EQ(check_for_update_now({}), std::nullopt);
    }
    hooks = before;
}

}  // namespace
}  // namespace lumvale
