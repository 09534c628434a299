// The user's per-file intent for files on demand, kept in the folder's
// state directory as fod-pins.json: one JSON object from provider path to
// "pin" (always keep on this device) or "online" (server only; may be
// freed). A path without an entry follows the space-saving policy.
//
// The window and a placeholder layer in another process may both write
// the file. Every change takes the file's lock (fod-pins.json.lock), reads
// the file again, applies its one change and writes the whole object back
// atomically, so concurrent writers lose nothing. Reads answer from the
// copy loaded at construction or at the last change.
//
// Not synchronised within a process: one thread (the window's) per object.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumvale::fod {

inline constexpr const char* PIN = "pin";
inline constexpr const char* ONLINE_INTENT = "online";
inline constexpr const char* PIN_STORE_FILE = "fod-pins.json";

class PinStore {
public:
    // Loads `path`; a missing, unreadable or malformed file, or one that is
    // not a JSON object, counts as empty. Values other than "pin" and
    // "online" are ignored.
    explicit PinStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // "pin", "online" or nothing.
    std::optional<std::string> state(const std::string& path) const;
    bool is_pinned(const std::string& path) const;
    bool is_online_only(const std::string& path) const;
    // The whole map as last loaded.
    const std::map<std::string, std::string>& entries() const { return map_; }

    // Nothing removes the entry (none is fine), "pin" or "online" stores it;
    // anything else, or a path that is not UTF-8, is std::invalid_argument
    // and changes nothing. Saves at
    // once under the lock; a failed save (IoError) leaves the file as it was.
    void set(const std::string& path, const std::optional<std::string>& state);

private:
    std::filesystem::path path_;
    std::map<std::string, std::string> map_;
};

// The map a store file holds (empty when missing or malformed).
std::map<std::string, std::string> load_pins(const std::filesystem::path& path);

}  // namespace lumvale::fod
