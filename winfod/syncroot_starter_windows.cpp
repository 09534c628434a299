/*
 * Hands fod a callable that builds a WindowsSyncRoot for the given folder and returns it as the
 * started layer, sharing ownership with the caller.
 */
#include "winfod/syncroot_starter.h"

#include "fod/fod_start.h"
#include "winfod/windows_sync_root.h"

namespace lumvale::winfod {

void install_windows_syncroot_starter() {
    fod::set_windows_starter([](const Store&, const std::filesystem::path& sync_root,
                                std::shared_ptr<const fod::ProviderCore> core) -> fod::StartedLayer {
        auto root = std::make_shared<WindowsSyncRoot>(sync_root, std::move(core));
        // The platform connects only a folder already registered as a sync root.
        root->register_root().connect();
        root->populate("");
        return root;
    });
}

}  // namespace lumvale::winfod
