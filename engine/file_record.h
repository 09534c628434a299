// The (sha256, size, mtime) triple: a base record in state.json, a local
// scan record, and the matching fields of a manifest entry.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

namespace lumvale {

struct FileRecord {
    std::string sha256;  // 64 lowercase hex digits
    std::int64_t size = 0;
    double mtime = 0;  // epoch seconds with fraction

    bool operator==(const FileRecord&) const = default;
};

// relpath -> record
using FileMap = std::unordered_map<std::string, FileRecord>;

void to_json(nlohmann::json& j, const FileRecord& r);
// Throws nlohmann::json::exception when a field is missing or of the wrong type.
void from_json(const nlohmann::json& j, FileRecord& r);

}  // namespace lumvale
