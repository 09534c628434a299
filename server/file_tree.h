// The shared file tree: what every path holds, its revisions and
// tombstones, the folders, the per-user storage count and the online-only
// pins.
//
// Every change gets the next revision number from the history table, which
// keeps every version a path ever had (the blobs are never removed, so the
// history is the trash). Uploads and deletions of concurrent requests are
// committed together (GroupCommit); blobs are stored before the transaction
// that points at them, so the metadata never names content not on disk.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "server/access.h"
#include "server/blob_store.h"
#include "server/group_commit.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

struct FileEntry {
    std::string path;
    std::string sha256;
    std::int64_t size = 0;
    double mtime = 0;
    bool deleted = false;
    std::int64_t rev = 0;
};

// Who makes a change: their storage is counted and their device is named
// in the conflict copies made of their versions.
struct Actor {
    std::int64_t user_id = 0;
    std::int64_t device_id = 0;
    std::int64_t quota_bytes = 0;  // 0: no quota
};

struct UploadOutcome {
    std::string sha256;
    std::int64_t rev = 0;
    bool conflict = false;      // both versions kept
    std::string conflict_path;  // where the previous server version went
    bool unchanged = false;     // the server already held exactly this content
};

struct Usage {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
};

class FileTree {
public:
    FileTree(DbPool& db, Clock& clock) : db_(db), clock_(clock), commits_(db) {}

    // The entry of a path, live or tombstone.
    std::optional<FileEntry> stat(std::string_view path);

    // Refuses (413) before the body arrives an upload of `incoming` bytes to
    // `path` that cannot fit the actor's quota; commit_upload checks exactly.
    void check_quota(const Actor& actor, const std::string& path, std::uint64_t incoming);

    // Records `blob` (already stored) as the new content of `path`.
    // `base` is the hash the uploader's version started from. When the path
    // holds live content other than `base` (or no base was given), both are
    // kept: the upload takes the path and the previous version moves to a
    // conflict copy beside it. ApiError 400 when a folder has the path's name
    // or a file has one of its folders' names, 413 over quota.
    UploadOutcome commit_upload(const Actor& actor, const std::string& path, double mtime,
                                const std::optional<std::string>& base, const BlobInfo& blob);

    // Makes the path a tombstone (its bytes stay in the trash). ApiError 404
    // with `already_gone` when it holds no live content.
    nlohmann::json delete_file(const Actor& actor, const std::string& path, bool moved);

    // Creates the folder and its parents; `created` false when it existed.
    nlohmann::json make_folder(const std::string& path);
    // Removes an empty folder (with its empty subfolders). 404 `already_gone`
    // when unknown, 409 `kept` while it holds live files.
    nlohmann::json delete_folder(const std::string& path);

    // The manifest answer as JSON text, filtered to what `access` may see;
    // `version` receives the listing version the answer was read at.
    std::string manifest_json(const Access& access, std::int64_t* version = nullptr);
    // Rises with every change to files, folders or pins, whoever makes it.
    std::int64_t listing_version();
    // The visible children of `dir` ("" for the root): folders, then files.
    nlohmann::json enumerate(const Access& access, const std::string& dir);

    Usage usage(std::int64_t user_id);
    std::int64_t max_rev();

    void pin(const std::string& path);
    void unpin(const std::string& path);
    std::vector<std::string> pins();

private:
    DbPool& db_;
    Clock& clock_;
    GroupCommit commits_;  // uploads and deletions, the frequent changes
};

}  // namespace lumvale::server
