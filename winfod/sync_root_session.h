// One sync root driven through the Cloud Files entry points: registration,
// connection, placeholders for a folder, and the fetch-data handler that
// streams the requested range from the provider in 1 MiB chunks.
//
// The entry points, the folder listing and the ranged reader are handed
// in, so everything here runs against a fake on any system; the real
// binding (windows_sync_root.h) only loads cldapi.dll around it.
//
// Threads: the platform calls the handler on its own threads, several at
// once; it only reads fields set before connect() and calls the injected
// functions, which must allow that. connect(), populate() and disconnect()
// are called from one thread. The object must stay where it is while
// connected: the platform hands its address back with every callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winfod/cf_builders.h"
#include "winfod/cldapi_entry_points.h"
#include "winfod/placeholder_entry.h"
#include "winfod/stream_fetch.h"

namespace lumvale::winfod {

inline constexpr const char* LUMVALE_PROVIDER_GUID = "{6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C34}";
inline constexpr const char* PROVIDER_NAME = "Lumenvale";
// Fixed: the registration does not follow the application's version.
inline constexpr const char* PROVIDER_VERSION = "1.0.0";

// The placeholders of one folder's children, from a fresh listing
// (placeholder_listing.h over the provider core's items).
using ListingFn = std::function<std::vector<PlaceholderEntry>(const std::string& dir_path)>;
// Receives one line (with its line end) when a fetch request fails.
using FailureSink = std::function<void(const std::string& line)>;

struct ProviderIdentity {
    std::string name = PROVIDER_NAME;
    std::string version = PROVIDER_VERSION;
    std::string guid = LUMVALE_PROVIDER_GUID;
};

class SyncRootSession {
public:
    // `sync_root` is the absolute folder path (UTF-8). FailureSink defaults
    // to standard error.
    SyncRootSession(std::string sync_root, ListingFn entries_for, ReadRangeFn read_range, CldApiEntryPoints api,
                    ProviderIdentity identity = {}, FailureSink failures = {});
    ~SyncRootSession();
    SyncRootSession(const SyncRootSession&) = delete;
    SyncRootSession& operator=(const SyncRootSession&) = delete;

    // Registers (or updates the registration of) the folder. IoError
    // "CfRegisterSyncRoot failed: HRESULT 0x%08X" on any non-zero result.
    void register_root();
    // Connects the fetch-data handler and keeps the connection key.
    // IoError "CfConnectSyncRoot failed: ..." on a non-zero result.
    void connect();
    // Creates the placeholders of `dir_path`'s children; the number the
    // platform reports as processed (0 without calling it when the folder
    // has no children). IoError "CfCreatePlaceholders failed: ...".
    std::uint32_t populate(const std::string& dir_path = "");
    // Ends the connection when one is held (result not checked); harmless twice.
    void disconnect();

    std::optional<std::int64_t> connection_key() const { return connection_key_; }
    const std::string& sync_root() const { return sync_root_; }

    // Serves one fetch-data request. Never throws: a failure is written to
    // the failure sink as "[winfod] FETCH_DATA failed: <kind>('<message>')",
    // and the rest of the range is completed with a failure status and no
    // data, so the platform fails the open at once instead of waiting.
    void fetch_data(const cf::CF_CALLBACK_INFO& info, const cf::CF_CALLBACK_PARAMETERS& params) noexcept;

    // The callback the platform calls: finds the session through the
    // callback context given at connect().
    static void on_fetch_data(const cf::CF_CALLBACK_INFO* info, const cf::CF_CALLBACK_PARAMETERS* params);

private:
    std::string sync_root_;
    ListingFn entries_for_;
    ReadRangeFn read_range_;
    CldApiEntryPoints api_;
    ProviderIdentity identity_;
    FailureSink failures_;
    std::optional<std::int64_t> connection_key_;
    // The platform reads the table while connected.
    std::vector<cf::CF_CALLBACK_REGISTRATION> callbacks_;
};

// "<call> failed: HRESULT 0x%08X" as an IoError when `result` is not 0
// (success codes other than 0 count as failures too).
void check_hresult(const char* call, cf::HRESULT result);

}  // namespace lumvale::winfod
