// The catalogue of published desktop builds, one newest entry per platform.
//
// A published artefact is stored in the blob store and signed: the
// signature is Ed25519 over the lower-case hexadecimal SHA-256 digest text,
// which is exactly what the client verifies before it stages a build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "server/blob_store.h"
#include "server/keys.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

// Where a published artefact is downloaded from, relative to the server's base.
inline constexpr std::string_view RELEASE_PREFIX = "/api/v1/release/";

class Releases {
public:
    Releases(DbPool& db, BlobStore& blobs, Clock& clock) : db_(db), blobs_(blobs), clock_(clock) {}

    // Publishes `file` as `version` for "mac", "windows" or "linux". Signed
    // with `key`; without one the entry is published unsigned (for testing
    // that clients refuse it). Gives the catalogue entry.
    nlohmann::json publish(std::string_view platform, std::string_view version,
                           const std::filesystem::path& file, const ReleaseKey* key);

    // Platform key -> newest entry (`version`, `signed`, `signature`,
    // `sha256`, `path`, `size`).
    nlohmann::json latest();

    // The artefact behind a download path's platform, version and name.
    std::optional<BlobInfo> find(std::string_view platform, std::string_view version, std::string_view name);

private:
    DbPool& db_;
    BlobStore& blobs_;
    Clock& clock_;
};

}  // namespace lumvale::server
