/*
 * Records desktop builds in a database table and answers lookups from it. Publishing checks the
 * platform, version and file name, stores the file as a blob, signs its digest if a key is given,
 * then writes the row. The download path in a catalogue entry carries the same platform, version
 * and name that the lookup later matches against the row to get the blob's digest and size.
 */
#include "server/releases.h"

#include "diag/log.h"
#include "server/api_error.h"
#include "server/log_text.h"

namespace lumvale::server {

namespace {

bool plain_token(std::string_view s) {
    // "." and ".." consist of permitted characters, so the loop below would accept them, yet as
    // path segments they mean a directory. "1..2" still passes.
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == '+';
        if (!ok) return false;
    }
    return true;
}

nlohmann::json entry(const std::string& platform, const std::string& version, const std::string& name,
                     const std::string& sha, std::int64_t size, const std::optional<std::string>& signature,
                     double published) {
    nlohmann::json e = {{"version", version},
                        {"signed", signature.has_value()},
                        {"sha256", sha},
                        {"size", size},
                        {"path", std::string(RELEASE_PREFIX) + platform + "/" + version + "/" + name},
                        {"published", published}};
    // An unsigned entry has no `signature` key at all, rather than a null one.
    if (signature) e["signature"] = *signature;
    return e;
}

}  // namespace

nlohmann::json Releases::publish(std::string_view platform, std::string_view version,
                                 const std::filesystem::path& file, const ReleaseKey* key) {
    if (platform != "mac" && platform != "windows" && platform != "linux") {
        throw ApiError(400, "the platform is mac, windows or linux");
    }
    // Version and name go unescaped into the download path, so a "/" in either would change its
    // number of segments.
    if (!plain_token(version)) throw ApiError(400, "a version holds only letters, digits and . - _ +");
    std::string name = file.filename().string();
    if (!plain_token(name)) throw ApiError(400, "the artefact's file name holds only letters, digits and . - _ +");
    // Storing and signing come before the insert, so a failure in either leaves the catalogue as
    // it was.
    BlobInfo blob = blobs_.put_file(file);
    std::optional<std::string> signature;
    if (key) signature = key->sign_b64(blob.sha256);
    double now = clock_.now();
    auto db = db_.writer();
    // Publishing the same platform and version again replaces the row's other values, including
    // the signature: a signed build republished without a key becomes unsigned.
    db->query("INSERT INTO releases (platform, version, name, sha256, size, signature, published) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (platform, version) DO UPDATE SET "
              "name = excluded.name, sha256 = excluded.sha256, size = excluded.size, "
              "signature = excluded.signature, published = excluded.published")
        .bind_all(platform, version, name, blob.sha256, static_cast<std::int64_t>(blob.size), signature, now)
        .run();
    log.info("releases: published %s %s (%s)", log_text(platform), log_text(version),
             signature ? "signed" : "UNSIGNED");
    return entry(std::string(platform), std::string(version), name, blob.sha256,
                 static_cast<std::int64_t>(blob.size), signature, now);
}

nlohmann::json Releases::latest() {
    auto db = db_.reader();
    nlohmann::json out = nlohmann::json::object();
    // The most recently published entry per platform is the newest.
    auto q = db->query("SELECT platform, version, name, sha256, size, signature, published FROM releases "
                       "ORDER BY published, id");
    // Rows come oldest first and each overwrites its platform's entry, so the last one stays. With
    // mac 1.1 published at 100 and mac 1.0 at 200, the result is 1.0: time decides, not the
    // version number.
    while (q.step()) {
        out[q.text(0)] = entry(q.text(0), q.text(1), q.text(2), q.text(3), q.int64(4), q.opt_text(5), q.real(6));
    }
    return out;
}

std::optional<BlobInfo> Releases::find(std::string_view platform, std::string_view version,
                                       std::string_view name) {
    auto db = db_.reader();
    auto q = db->query("SELECT sha256, size FROM releases WHERE platform = ?1 AND version = ?2 AND name = ?3");
    if (!q.bind_all(platform, version, name).step()) return std::nullopt;
    return BlobInfo{q.text(0), static_cast<std::uint64_t>(q.int64(1))};
}

}  // namespace lumvale::server
