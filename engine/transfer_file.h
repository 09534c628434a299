// transfer.json: the live progress of the pass that holds the folder's lock,
// published about twice a second so the window and the tray of other
// processes can show it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace lumvale {

class Store;

inline constexpr const char* TRANSFER_FILE = "transfer.json";
inline constexpr std::size_t TRANSFER_RECENT_MAX = 40;

struct TransferItem {
    std::string path;
    std::string kind;    // "up", "down", "del", "conflict", "other"
    std::string status;  // "active" or "done"
};

// root/.lumvale/transfer.json for a sync root given as a plain path.
std::filesystem::path transfer_path_root(const std::filesystem::path& root);

// The record, or nothing when the file is absent or unreadable.
std::optional<nlohmann::json> load_transfer(const Store& store);

// Publishes {pid, ts, active, total, done, recent (last 40), rate} in that
// key order through a per-thread temporary file and one rename. Never fails.
void _write_transfer(const std::filesystem::path& root, bool active, std::int64_t total,
                     std::int64_t done, const std::vector<TransferItem>& recent, double rate = 0,
                     const Clock& clock = system_clock());

}  // namespace lumvale
