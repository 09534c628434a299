// Files on demand joined to the live system: a provider core reading from
// the folder's server through the engine's Api, and the starters of the
// platform layers (the macOS loopback host with its handshake file; the
// Windows sync root, which another layer plugs in).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/api.h"
#include "engine/store.h"
#include "fod/fp_handshake.h"
#include "fod/fp_host.h"
#include "fod/provider_core.h"

namespace lumvale::fod {

// "darwin", "win32" or "linux" (what this build runs on).
std::string platform_name();

// A core on the folder's server: config.json's server and token (IoError or
// BadJson when it cannot be read, std::invalid_argument when they are
// missing). The manifest, ranged download and upload are the Api's.
std::shared_ptr<ProviderCore> make_core(const Store& store, ApiTimeouts timeouts = {});

// A started host on `core` (made from `store` when null) with a fresh
// token, and its handshake file in group_dir.
std::shared_ptr<FileProviderHost> start_macos_host(const Store& store,
                                                   const std::filesystem::path& group_dir = app_group_dir_mac(),
                                                   std::shared_ptr<const ProviderCore> core = nullptr);

// The Windows sync root, started: registered, connected and the top
// folder's placeholders made. Whatever it returns lives as long as the
// window keeps it.
using StartedLayer = std::shared_ptr<void>;
using WindowsStarter = std::function<StartedLayer(const Store& store, const std::filesystem::path& sync_root,
                                                  std::shared_ptr<const ProviderCore> core)>;
// The Windows layer installs its starter here; until one is installed (and
// on every other system) starting fails with CloudFilterUnavailable.
void set_windows_starter(WindowsStarter starter);
StartedLayer start_windows_syncroot(const Store& store, const std::filesystem::path& sync_root,
                                    std::shared_ptr<const ProviderCore> core = nullptr);

// For callers other than the window: the starter that suits `platform`.
// Windows without a sync root: std::invalid_argument "sync_root is required
// on Windows"; any system but macOS and Windows: std::runtime_error
// "Files-On-Demand is available on macOS and Windows only".
StartedLayer start_for_this_platform(const Store& store, const std::filesystem::path& sync_root = {},
                                     const std::filesystem::path& group_dir = app_group_dir_mac(),
                                     const std::string& platform = platform_name());

}  // namespace lumvale::fod
