/*
 * Keeps a small JSON progress record under the sync root, written by one process and read by
 * others. Failures stop here in both directions: the reader gets nothing and the writer returns as
 * usual, so callers need no error handling around either.
 */
#include "engine/transfer_file.h"

#include <unistd.h>

#include "base/json_file.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "platform/thread_id.h"

namespace fs = std::filesystem;

namespace lumvale {

fs::path transfer_path_root(const fs::path& root) { return root / CONF_DIR / TRANSFER_FILE; }

std::optional<nlohmann::json> load_transfer(const Store& store) {
    try {
        nlohmann::json j = read_json_file(transfer_path_root(store.root()));
        // Valid JSON that is not an object, such as a bare array, counts as no record, so callers
        // may look up keys at once.
        if (!j.is_object()) return std::nullopt;
        return j;
    } catch (...) {
        return std::nullopt;
    }
}

void _write_transfer(const fs::path& root, bool active, std::int64_t total, std::int64_t done,
                     const std::vector<TransferItem>& recent, double rate, const Clock& clock) {
    try {
        // ordered_json writes keys in the order they are added; the plain json type would sort
        // them by name.
        nlohmann::ordered_json j;
        j["pid"] = static_cast<std::int64_t>(::getpid());
        j["ts"] = clock.now();
        j["active"] = active;
        j["total"] = total;
        j["done"] = done;
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        // The end of the list is what is kept: 45 entries with a limit of 40 give from = 5, so
        // entries 5 to 44 are written. A shorter list must not reach the subtraction, which would
        // wrap round in an unsigned type.
        std::size_t from = recent.size() > TRANSFER_RECENT_MAX ? recent.size() - TRANSFER_RECENT_MAX : 0;
        for (std::size_t i = from; i < recent.size(); ++i) {
            nlohmann::ordered_json item;
            item["path"] = recent[i].path;
            item["kind"] = recent[i].kind;
            item["status"] = recent[i].status;
            items.push_back(std::move(item));
        }
        j["recent"] = std::move(items);
        j["rate"] = static_cast<std::int64_t>(rate);
        // Process and thread id in the name keep two writers from using the same temporary file at
        // once.
        std::string temp = std::string(TRANSFER_FILE) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(platform::current_thread_id()) + ".tmp";
        // Display-only and rewritten twice a second: no fsync. The pass that
        // writes it made ".lumvale" owner-only when it took the sync lock.
        write_json_file(transfer_path_root(root), j, -1, {.temp_name = temp, .owner_only = true, .durable = false});
    } catch (...) {
        // Progress that cannot be published only affects what other processes show.
    }
}

}  // namespace lumvale
