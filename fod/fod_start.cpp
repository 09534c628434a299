/*
 * Connects a provider core to the server's Api and hands it to the layer that suits the platform.
 * On macOS that is a host started here; on Windows it is a starter function installed earlier by
 * set_windows_starter and kept for the whole process. Callers may pass their own core, otherwise
 * one is made from the store's configuration.
 */
#include "fod/fod_start.h"

#include <mutex>
#include <stdexcept>

#include "base/errors.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

namespace {

// Guards the installed starter, both when it is replaced and when it is copied out.
std::mutex starter_mutex;
// A local static is built on first use, so a starter can be installed even while other files'
// globals are still being set up.
WindowsStarter& windows_starter() {
    static WindowsStarter starter;
    return starter;
}

}  // namespace

std::string platform_name() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "win32";
#else
    return "linux";
#endif
}

std::shared_ptr<ProviderCore> make_core(const Store& store, ApiTimeouts timeouts) {
    // The three functions below share this one Api, which lives as long as any of them does.
    auto api = std::make_shared<const Api>(store.load_conf(), timeouts);
    return std::make_shared<ProviderCore>(
        [api] { return api->manifest(); },
        [api](const std::string& path, std::int64_t start, std::int64_t length) {
            return api->download_range(path, start, length);
        },
        [api](const std::string& path, const fs::path& src) { return api->upload(path, src); });
}

std::shared_ptr<FileProviderHost> start_macos_host(const Store& store, const fs::path& group_dir,
                                                   std::shared_ptr<const ProviderCore> core) {
    if (!core) core = make_core(store);
    auto host = std::make_shared<FileProviderHost>(std::move(core), make_fphost_token());
    host->start();
    // Written only after start, so whoever finds the handshake file is pointed at a host that has
    // already been started.
    write_fphost_handshake(host->port(), host->token(), group_dir);
    return host;
}

void set_windows_starter(WindowsStarter starter) {
    std::lock_guard lock(starter_mutex);
    windows_starter() = std::move(starter);
}

StartedLayer start_windows_syncroot(const Store& store, const fs::path& sync_root,
                                    std::shared_ptr<const ProviderCore> core) {
    // Copied under the lock and called after it is released: a slow starter blocks nobody, and one
    // that calls set_windows_starter does not deadlock.
    WindowsStarter starter;
    {
        std::lock_guard lock(starter_mutex);
        starter = windows_starter();
    }
    // Comes before the check for a starter, so with no core given an unreadable configuration is
    // reported first, even where no Windows layer is installed.
    if (!core) core = make_core(store);
    if (!starter) throw CloudFilterUnavailable("the Cloud Files API is not available on this system");
    return starter(store, sync_root, std::move(core));
}

StartedLayer start_for_this_platform(const Store& store, const fs::path& sync_root, const fs::path& group_dir,
                                     const std::string& platform) {
    if (platform == "darwin") return start_macos_host(store, group_dir);
    // True only when the name begins with "win": "win32" and "windows" match, while a name with
    // those letters further in does not.
    if (platform.rfind("win", 0) == 0) {
        if (sync_root.empty()) throw std::invalid_argument("sync_root is required on Windows");
        return start_windows_syncroot(store, sync_root);
    }
    throw std::runtime_error("Files-On-Demand is available on macOS and Windows only");
}

}  // namespace lumvale::fod
