/*
 * Maps a record to a JSON object and back; a failed read can leave earlier fields already
 * overwritten.
 */
#include "engine/file_record.h"

namespace lumvale {

void to_json(nlohmann::json& j, const FileRecord& r) {
    j = nlohmann::json{{"sha256", r.sha256}, {"size", r.size}, {"mtime", r.mtime}};
}

void from_json(const nlohmann::json& j, FileRecord& r) {
    r.sha256 = j.at("sha256").get<Sha256Digest>();
    r.size = j.at("size").get<std::int64_t>();
    r.mtime = j.at("mtime").get<double>();
}

}  // namespace lumvale
