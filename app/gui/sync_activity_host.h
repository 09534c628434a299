// What the scheduling and activity side of the main view (SyncActivity)
// needs from the view that hosts it (Main): the status card, the work
// queue, the storage refresh, the account's file count and the pause switch.
// Main implements it; tests implement it with a small recording host.
//
// UI thread only, except post(), which any thread may call.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/status_card.h"

namespace lumvale {

class SyncActivityHost {
public:
    virtual ~SyncActivityHost() = default;

    // Shows a state, headline and sub-line on the status card.
    virtual void update_status(const StatusCard& card) = 0;
    // Posts to the view's work queue; safe from any thread. The view hands
    // "progress" and "result" messages back to SyncActivity on the UI thread.
    virtual void post(const std::string& kind, nlohmann::json payload) = 0;
    // The same posting for a background thread to keep: it stays safe to
    // call after the view is gone (what it posts then goes nowhere), so a
    // sync that outlives the view never touches it.
    virtual std::function<void(const std::string& kind, nlohmann::json payload)> poster() = 0;
    // Starts a storage and account refresh on a background thread.
    virtual void start_storage_refresh() = 0;
    // Files on the server from the last storage refresh; none before one.
    virtual std::optional<long long> file_count() const = 0;
    // The user paused syncing.
    virtual bool paused() const = 0;
    // The view's copy of the application configuration (`interval`,
    // `backup_folders`, `machine_name`).
    virtual const nlohmann::json& conf() const = 0;
};

}  // namespace lumvale
