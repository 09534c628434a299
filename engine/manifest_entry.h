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
    std::string path;    // relative path, "/"-separated; may be "" in a RemoteMap, whose key is the path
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

// relpath -> entry, tombstones included.
using RemoteMap = std::unordered_map<std::string, ManifestEntry>;

// Absent optional fields are left out.
void to_json(nlohmann::json& j, const ManifestEntry& e);
// `path`, `sha256` and `deleted` are required; `size`, `mtime` and `rev` may
// be absent or null. Throws nlohmann::json::exception on a missing required
// field or a field of the wrong type.
void from_json(const nlohmann::json& j, ManifestEntry& e);

}  // namespace lumvale
