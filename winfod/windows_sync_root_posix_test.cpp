/*
 * Checks the behaviour off Windows: constructing the sync root throws CloudFilterUnavailable with
 * its exact text, and starting still throws it after the installer has run. The provider cores get
 * stub callbacks, an empty JSON object and an empty string.
 */
#include "winfod/windows_sync_root.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "fod/fod_start.h"
#include "winfod/syncroot_starter.h"

namespace lumvale::winfod {
namespace {

TEST(WindowsSyncRoot, IsUnavailableOffWindows) {
    auto core = std::make_shared<fod::ProviderCore>([] { return nlohmann::json::object(); },
                                                    [](const std::string&, std::int64_t, std::int64_t) {
                                                        return std::string();
                                                    });
    try {
        WindowsSyncRoot root("/tmp/sync", core);
        // Reached only when the constructor returns, so a missing exception fails the test instead
        // of passing silently.
        FAIL() << "constructed";
    } catch (const CloudFilterUnavailable& e) {
        EXPECT_STREQ(e.what(), "Cloud Filter (cldapi) is Windows-only; this is the Windows shim");
    }
}

TEST(WindowsSyncRoot, InstallsNoStarterOffWindows) {
    // Runs before the start below, so the exception shows that the installer left no working
    // starter behind.
    install_windows_syncroot_starter();
    auto core = std::make_shared<fod::ProviderCore>([] { return nlohmann::json::object(); },
                                                    [](const std::string&, std::int64_t, std::int64_t) {
                                                        return std::string();
                                                    });
    EXPECT_THROW(fod::start_windows_syncroot(Store("/tmp/lumvale-no-such-root"), "/tmp/lumvale-no-such-root", core),
                 CloudFilterUnavailable);
}

}  // namespace
}  // namespace lumvale::winfod
