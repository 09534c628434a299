// One entry of the server's manifest: how the server sees one path.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/file_record.h"

namespace lumvale {

struct ManifestEntry {
    std::string path;    // relative path, "/"-separated
    Sha256Digest sha256;  // empty when the server sent ""
    // Size and time are only required of entries that are downloaded; an
    // entry without them is still planned, and the executor refuses it.
    std::optional<std::int64_t> size;
    std::optional<double> mtime;  // epoch seconds, set on downloaded files
    bool deleted = false;         // a tombstone: the bytes are only in the server's trash
    std::optional<std::int64_t> rev;

    bool live() const noexcept { return !deleted; }
    // The (sha256, size, mtime) record of a downloadable entry; throws
    // std::runtime_error naming the path when size or mtime is missing.
    FileRecord record() const;
    bool operator==(const ManifestEntry&) const = default;
};

// One entry as the server-list map keeps it: a ManifestEntry without its
// path (the map's key) and with its optional fields packed, 64 bytes where
// the full entry takes 120. A pass holds one for every path the server knows.
class RemoteEntry {
public:
    RemoteEntry() = default;
    // The entry less its path; not explicit, so that a map is written with
    // entries as its values.
    RemoteEntry(const ManifestEntry& e) noexcept;

    Sha256Digest sha256;  // empty when the server sent ""
    bool deleted = false;

    std::optional<std::int64_t> size() const noexcept { return has(SIZE) ? std::optional(size_) : std::nullopt; }
    std::optional<double> mtime() const noexcept { return has(MTIME) ? std::optional(mtime_) : std::nullopt; }
    std::optional<std::int64_t> rev() const noexcept { return has(REV) ? std::optional(rev_) : std::nullopt; }
    bool live() const noexcept { return !deleted; }

    // The full entry again, for the path that is its key.
    ManifestEntry with_path(std::string path) const;
    // The (sha256, size, mtime) record of a downloadable entry; throws
    // std::runtime_error naming `path` when size or mtime is missing.
    FileRecord record(const std::string& path) const;
    bool operator==(const RemoteEntry&) const = default;

private:
    enum Field : std::uint8_t { SIZE = 1, MTIME = 2, REV = 4 };
    bool has(Field f) const noexcept { return (fields_ & f) != 0; }

    std::uint8_t fields_ = 0;  // which of the three below hold a value
    std::int64_t size_ = 0;
    double mtime_ = 0;
    std::int64_t rev_ = 0;
};

// relpath -> entry, tombstones included.
using RemoteMap = std::unordered_map<std::string, RemoteEntry>;

// Absent optional fields are left out.
void to_json(nlohmann::json& j, const ManifestEntry& e);
// `path`, `sha256` and `deleted` are required; `size`, `mtime` and `rev` may
// be absent or null. Throws nlohmann::json::exception on a missing required
// field or a field of the wrong type.
void from_json(const nlohmann::json& j, ManifestEntry& e);

}  // namespace lumvale
