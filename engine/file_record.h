// The (sha256, size, mtime) triple: a base record in state.json, a local
// scan record, and the matching fields of a manifest entry.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "engine/sha256_digest.h"

namespace lumvale {

struct FileRecord {
    Sha256Digest sha256;  // empty when the content is not known
    std::int64_t size = 0;
    double mtime = 0;  // epoch seconds with fraction

    bool operator==(const FileRecord&) const = default;
};

// relpath -> record
using FileMap = std::unordered_map<std::string, FileRecord>;

void to_json(nlohmann::json& j, const FileRecord& r);
// Throws nlohmann::json::exception when a field is missing or of the wrong type
// (a hash that is not 64 lowercase hex digits, or "", included).
void from_json(const nlohmann::json& j, FileRecord& r);

}  // namespace lumvale
