// The folder as a Cloud Files sync root on Windows: cldapi.dll loaded at
// run time, its five entry points bound, and a SyncRootSession driving
// them with the provider core's listing and ranged reader.
//
//   auto root = std::make_shared<WindowsSyncRoot>(folder, core);
//   root->register_root().connect();
//   root->populate();
//
// On other systems construction fails with CloudFilterUnavailable "Cloud
// Filter (cldapi) is Windows-only; this is the Windows shim". The object
// must outlive its connection; the platform ends it with the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fod/provider_core.h"
#include "winfod/sync_root_session.h"

namespace lumvale::winfod {

class WindowsSyncRoot {
public:
    // A failure to load cldapi.dll or to find an entry point: IoError.
    WindowsSyncRoot(const std::filesystem::path& sync_root, std::shared_ptr<const fod::ProviderCore> core,
                    ProviderIdentity identity = {});
    ~WindowsSyncRoot();
    WindowsSyncRoot(const WindowsSyncRoot&) = delete;
    WindowsSyncRoot& operator=(const WindowsSyncRoot&) = delete;

    WindowsSyncRoot& register_root();
    WindowsSyncRoot& connect();
    std::uint32_t populate(const std::string& dir_path = "");
    void disconnect();

    std::optional<std::int64_t> connection_key() const;

private:
    struct Library;
    std::shared_ptr<const fod::ProviderCore> core_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<SyncRootSession> session_;
};

}  // namespace lumvale::winfod
