/*
 * Covers the refusals of the platform starters and the hand-over to an installed Windows starter,
 * for which a small lambda stands in. No real platform layer is started.
 */
#include "fod/fod_start.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

TEST(StartForThisPlatform, RefusesAsTheCasesSay) {
    TestDir dir;
    Store store(dir.path().string());
    struct Case {
        const char* name;
        std::string platform;
        std::filesystem::path sync_root;
        std::string want;
    } cases[] = {
        {"Linux", "linux", dir.path(), "Files-On-Demand is available on macOS and Windows only"},
        {"Windows without a sync root", "win32", {}, "sync_root is required on Windows"},
    };
    for (const auto& c : cases) {
        // Stays empty when nothing is thrown, so a start that wrongly succeeds fails the
        // comparison below.
        std::string got;
        try {
            start_for_this_platform(store, c.sync_root, dir.path() / "group", c.platform);
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
    // Ties this test to a Linux build; on another system the function returns that system's name.
    EXPECT_EQ(platform_name(), "linux");
}

TEST(StartWindowsSyncroot, WithoutTheWindowsLayerIsUnavailable) {
    // Passing a core keeps make_core out of the way, which would fail first because the folder has
    // no configuration.
    auto core = std::make_shared<ProviderCore>([] { return nlohmann::json::object(); }, nullptr);
    TestDir dir;
    EXPECT_THROW(start_windows_syncroot(Store(dir.path().string()), dir.path(), core), CloudFilterUnavailable);
    int calls = 0;
    set_windows_starter([&](const Store&, const std::filesystem::path& root, std::shared_ptr<const ProviderCore> c) {
        ++calls;
        EXPECT_EQ(c, core);
        // Returns the root as the started layer, so the cast back from shared_ptr<void> below can
        // show that root and result both came through.
        return std::make_shared<std::string>(root.string());
    });
    auto started = start_windows_syncroot(Store(dir.path().string()), dir.path(), core);
    EXPECT_EQ(*std::static_pointer_cast<std::string>(started), dir.path().string());
    EXPECT_EQ(calls, 1);
    // The starter outlives this test, while the lambda refers to its local variables, so it has to
    // be removed before they go.
    set_windows_starter(nullptr);
}

TEST(MakeCore, NeedsTheFolderConfiguration) {
    TestDir dir;
    // The folder is new and empty, so the configuration file cannot be read.
    EXPECT_THROW(make_core(Store(dir.path().string())), IoError);
}

}  // namespace
}  // namespace lumvale::fod
