#include "engine/manifest_entry.h"

#include <fmt/format.h>

#include <stdexcept>

namespace lumvale {

FileRecord ManifestEntry::record() const { return RemoteEntry(*this).record(path); }

FileRecord RemoteEntry::record(const std::string& path) const {
    if (!has(SIZE)) throw std::runtime_error(fmt::format("manifest entry '{}' has no size", path));
    if (!has(MTIME)) throw std::runtime_error(fmt::format("manifest entry '{}' has no mtime", path));
    return FileRecord{sha256, size_, mtime_};
}

// A pass holds one per path the server knows: the layout is the saving.
static_assert(sizeof(RemoteEntry) <= 64, "RemoteEntry grew past 64 bytes");

RemoteEntry::RemoteEntry(const ManifestEntry& e) noexcept : sha256(e.sha256), deleted(e.deleted) {
    if (e.size) {
        size_ = *e.size;
        fields_ |= SIZE;
    }
    if (e.mtime) {
        mtime_ = *e.mtime;
        fields_ |= MTIME;
    }
    if (e.rev) {
        rev_ = *e.rev;
        fields_ |= REV;
    }
}

ManifestEntry RemoteEntry::with_path(std::string path) const {
    ManifestEntry e;
    e.path = std::move(path);
    e.sha256 = sha256;
    e.size = size();
    e.mtime = mtime();
    e.deleted = deleted;
    e.rev = rev();
    return e;
}

void to_json(nlohmann::json& j, const ManifestEntry& e) {
    j = nlohmann::json{{"path", e.path}, {"sha256", e.sha256}, {"deleted", e.deleted}};
    if (e.size) j["size"] = *e.size;
    if (e.mtime) j["mtime"] = *e.mtime;
    if (e.rev) j["rev"] = *e.rev;
}

namespace {

template <class T>
std::optional<T> optional_field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    // null and absent both give nullopt, while a value of the wrong type still throws in get().
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

}  // namespace

void from_json(const nlohmann::json& j, ManifestEntry& e) {
    // Fields are assigned one by one, so when a later one throws, `e` is left partly filled.
    e.path = j.at("path").get<std::string>();
    e.sha256 = j.at("sha256").get<Sha256Digest>();
    e.deleted = j.at("deleted").get<bool>();
    e.size = optional_field<std::int64_t>(j, "size");
    e.mtime = optional_field<double>(j, "mtime");
    e.rev = optional_field<std::int64_t>(j, "rev");
}

}  // namespace lumvale
