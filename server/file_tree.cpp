/*
 * Keeps the tree of files, folders and pins in SQLite, together with storage totals per user and a
 * history of file changes. An upload or delete runs through commits_: current() reads the path's
 * row, record_history adds a row whose id becomes the revision, and write_entry stores that
 * revision in files, so the history row has to come first. A deleted file stays as a tombstone
 * that keeps its hash and size but no longer counts towards usage. Folder changes and pins use
 * db_.writer() and take no revision. Listings are read in one transaction and filtered by the
 * caller's Access.
 */
#include "server/file_tree.h"

#include <algorithm>

#include "diag/log.h"
#include "engine/paths.h"
#include "server/api_error.h"
#include "server/json_text.h"
#include "server/log_text.h"
#include "server/request_path.h"

namespace lumvale::server {

namespace {

// Bounds of the paths strictly below `folder`: "a/" < p < "a0" ('0' follows '/').
std::pair<std::string, std::string> below(const std::string& folder) {
    // For "Docs" the bounds are "Docs/" and "Docs0": "Docs/a/b.txt" lies between them, while
    // "Docs" itself, "Docs-old" and "Docs2" fall outside.
    return {folder + "/", folder + "0"};
}

struct Current {
    FileEntry entry;
    std::int64_t owner_id = 0;
    std::optional<std::int64_t> device_id;
};

// Returns tombstones as well, so callers have to look at entry.deleted before they treat the path
// as taken.
std::optional<Current> current(Db& db, const std::string& path) {
    auto q = db.query("SELECT sha256, size, mtime, deleted, rev, owner_id, device_id FROM files WHERE path = ?1");
    if (!q.bind_all(path).step()) return std::nullopt;
    Current c;
    c.entry = {path, q.text(0), q.int64(1), q.real(2), q.int64(3) != 0, q.int64(4)};
    c.owner_id = q.int64(5);
    if (!q.is_null(6)) c.device_id = q.int64(6);
    return c;
}

// A tombstone does not count, so a folder may take the name of a deleted file.
bool live_file(Db& db, const std::string& path) {
    auto q = db.query("SELECT 1 FROM files WHERE path = ?1 AND deleted = 0");
    return q.bind_all(path).step();
}

bool is_folder(Db& db, const std::string& path) {
    auto q = db.query("SELECT 1 FROM folders WHERE path = ?1");
    return q.bind_all(path).step();
}

// A path cannot be a file and a folder at once on any client's disk.
void refuse_file_folder_clash(Db& db, const std::string& path, bool as_folder) {
    if (as_folder ? live_file(db, path) : is_folder(db, path)) {
        throw ApiError(400, as_folder ? path + " is a file on the server; a folder cannot take its name"
                                      : path + " is a folder on the server; a file cannot take its name");
    }
    // With a live file at "a/b", an upload to "a/b/c.txt" is refused here; otherwise add_folders
    // would record "a/b" as a folder too.
    for (const auto& parent : parent_folders(path)) {
        if (live_file(db, parent)) {
            throw ApiError(400, parent + " is a file on the server; it cannot hold " + path);
        }
    }
}

void add_folders(Db& db, const std::string& path, bool include_self, double now) {
    auto parents = parent_folders(path);
    if (include_self) parents.push_back(path);
    for (const auto& folder : parents) {
        // OR IGNORE keeps the creation time of a folder that is already known.
        db.query("INSERT OR IGNORE INTO folders (path, created) VALUES (?1, ?2)").bind_all(folder, now).run();
    }
}

// Both numbers are changes, not totals, and are negative when a file goes away. The first change
// for a user creates the row.
void add_usage(Db& db, std::int64_t user_id, std::int64_t bytes, std::int64_t files) {
    db.query("INSERT INTO usage (user_id, bytes, files) VALUES (?1, ?2, ?3) ON CONFLICT (user_id) "
             "DO UPDATE SET bytes = bytes + excluded.bytes, files = files + excluded.files")
        .bind_all(user_id, bytes, files)
        .run();
}

Usage read_usage(Db& db, std::int64_t user_id) {
    auto q = db.query("SELECT bytes, files FROM usage WHERE user_id = ?1");
    if (!q.bind_all(user_id).step()) return {};
    return {q.int64(0), q.int64(1)};
}

// `needed` is the net growth, with the size of a replaced version already taken off.
[[noreturn]] void over_quota(std::int64_t used, std::int64_t quota, std::int64_t needed) {
    throw ApiError(413, fmt::format("Storage quota exceeded: {} of {} bytes in use, this upload needs {} more",
                                    used, quota, needed));
}

// The id of the new row serves as the revision. It is read straight after the insert, since
// another insert on this connection would change what last_insert_rowid() returns.
std::int64_t record_history(Db& db, const std::string& path, const char* kind, const std::string& sha,
                            std::int64_t size, double mtime, bool moved, std::optional<std::int64_t> user,
                            std::optional<std::int64_t> device, double now) {
    db.query("INSERT INTO history (path, kind, sha256, size, mtime, moved, user_id, device_id, ts) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind_all(path, kind, sha, size, mtime, moved ? 1 : 0, user, device, now)
        .run();
    return db.last_insert_rowid();
}

// There is one row per path, so this also turns a tombstone back into a live file and hands the
// path to a new owner. The caller must have set e.rev from record_history.
void write_entry(Db& db, const FileEntry& e, std::int64_t owner, std::optional<std::int64_t> device,
                 double now) {
    db.query("INSERT INTO files (path, sha256, size, mtime, deleted, rev, owner_id, device_id, updated) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (path) DO UPDATE SET "
             "sha256 = excluded.sha256, size = excluded.size, mtime = excluded.mtime, "
             "deleted = excluded.deleted, rev = excluded.rev, owner_id = excluded.owner_id, "
             "device_id = excluded.device_id, updated = excluded.updated")
        .bind_all(e.path, e.sha256, e.size, e.mtime, e.deleted ? 1 : 0, e.rev, owner, device, now)
        .run();
}

// "conflict from <device that wrote it>", the label of a conflict-copy name.
std::string conflict_label(Db& db, std::optional<std::int64_t> device_id) {
    // A device without a row or with an empty name gets the same label as no device at all.
    if (device_id) {
        auto q = db.query("SELECT name FROM devices WHERE id = ?1");
        if (q.bind_all(*device_id).step() && !q.text(0).empty()) return "conflict from " + q.text(0);
    }
    return "conflict from server";
}

// A conflict-copy name beside `path` that nothing holds yet.
std::string free_conflict_path(Db& db, const std::string& path, const std::string& label, double now) {
    // The query does not look at `deleted`, so a tombstone also counts as taken; write_entry would
    // otherwise overwrite it. Numbers start at the second try: "conflict from server", then
    // "conflict from server 2".
    for (int n = 1;; ++n) {
        std::string candidate =
            conflict_name(path, n == 1 ? label : label + " " + std::to_string(n), now);
        auto q = db.query("SELECT 1 FROM files WHERE path = ?1");
        if (!q.bind_all(candidate).step() && !is_folder(db, candidate)) return candidate;
    }
}

std::int64_t read_listing_version(Db& db) {
    auto q = db.query("SELECT n FROM listing_version WHERE id = 1");
    return q.step() ? q.int64(0) : 0;
}

}  // namespace

std::optional<FileEntry> FileTree::stat(std::string_view path) {
    auto db = db_.reader();
    auto c = current(*db, std::string(path));
    if (!c) return std::nullopt;
    return c->entry;
}

void FileTree::check_quota(const Actor& actor, const std::string& path, std::uint64_t incoming) {
    // A quota of zero or less means no limit.
    if (actor.quota_bytes <= 0) return;
    auto db = db_.reader();
    Usage u = read_usage(*db, actor.user_id);
    // Replacing one's own version frees its size (a conflict would not, but
    // that is only known at the end; commit_upload checks exactly).
    auto cur = current(*db, path);
    // With a quota of 100, 80 in use and an own live version of 30, an upload of 45 gives 80 - 30
    // + 45 = 95 and passes. If the version belongs to someone else nothing is freed, and 125 is
    // refused.
    std::int64_t freed =
        cur && !cur->entry.deleted && cur->owner_id == actor.user_id ? cur->entry.size : 0;
    auto size = static_cast<std::int64_t>(incoming);
    if (u.bytes - freed + size > actor.quota_bytes) over_quota(u.bytes, actor.quota_bytes, size - freed);
}

UploadOutcome FileTree::commit_upload(const Actor& actor, const std::string& path, double mtime,
                                      const std::optional<std::string>& base, const BlobInfo& blob) {
    double now = clock_.now();
    auto size = static_cast<std::int64_t>(blob.size);
    UploadOutcome out;
    commits_.run([&](Db& db) {
        // Starting from an empty outcome means that nothing set by an earlier run of this body can
        // end up in the result.
        out = UploadOutcome{};
        out.sha256 = blob.sha256;
        refuse_file_folder_clash(db, path, false);
        auto cur = current(db, path);
        bool live = cur && !cur->entry.deleted;
        // This comes before the quota check, so repeating a finished upload succeeds even when the
        // user has no room left. The stored mtime stays as it was.
        if (live && cur->entry.sha256 == blob.sha256) {
            // A retried upload or the same edit made twice: nothing changes.
            out.rev = cur->entry.rev;
            out.unchanged = true;
            return;
        }
        // If the server holds content A, an upload based on A replaces it, while one based on B or
        // sent without a base is a conflict. A tombstone does not cause one, whatever the base.
        out.conflict = live && (!base || *base != cur->entry.sha256);

        // In a conflict the old version stays, so nothing is freed. With a quota of 100, 80 in
        // use, an own version of 30 and an upload of 45, the sum is 125 and the upload is refused,
        // although check_quota had counted 95.
        std::int64_t freed = live && !out.conflict && cur->owner_id == actor.user_id ? cur->entry.size : 0;
        if (actor.quota_bytes > 0) {
            Usage u = read_usage(db, actor.user_id);
            if (u.bytes - freed + size > actor.quota_bytes) over_quota(u.bytes, actor.quota_bytes, size - freed);
        }

        if (out.conflict) {
            // Keep both: the server's version moves aside under the name of
            // the device that wrote it; its bytes still count for its owner.
            out.conflict_path = free_conflict_path(db, path, conflict_label(db, cur->device_id), now);
            FileEntry copy = cur->entry;
            copy.path = out.conflict_path;
            // The copy is recorded under its original owner and device, not the uploader. It takes
            // a revision of its own before the upload takes the next, so a conflict uses two.
            copy.rev = record_history(db, copy.path, "conflict-copy", copy.sha256, copy.size, copy.mtime, false,
                                      cur->owner_id, cur->device_id, now);
            write_entry(db, copy, cur->owner_id, cur->device_id, now);
        } else if (live) {
            // The space goes back to the previous owner, who need not be the uploader; the
            // uploader is charged the full size below. A tombstone is left out because delete_file
            // has already given its space back.
            add_usage(db, cur->owner_id, -cur->entry.size, -1);
        }
        FileEntry entry{path, blob.sha256, size, mtime, false, 0};
        entry.rev = record_history(db, path, "put", blob.sha256, size, mtime, false, actor.user_id,
                                   actor.device_id, now);
        write_entry(db, entry, actor.user_id, actor.device_id, now);
        add_usage(db, actor.user_id, size, 1);
        // This covers the conflict copy as well, since it lies beside the path.
        add_folders(db, path, false, now);
        out.rev = entry.rev;
    });
    // Logged after run() has returned, so an upload refused by an exception inside the body leaves
    // no conflict message.
    if (out.conflict) {
        log.info("tree: conflict on %s kept both (previous version now %s, rev %d)", log_text(path),
                 log_text(out.conflict_path),
                 out.rev);
    }
    return out;
}

nlohmann::json FileTree::delete_file(const Actor& actor, const std::string& path, bool moved) {
    double now = clock_.now();
    std::int64_t rev = 0;
    commits_.run([&](Db& db) {
        auto cur = current(db, path);
        // Refusing a second delete also keeps the owner's usage from being reduced twice.
        if (!cur || cur->entry.deleted) {
            throw ApiError(404, path + " is already gone from the server", {{"already_gone", true}});
        }
        FileEntry tomb = cur->entry;
        tomb.deleted = true;
        tomb.rev = record_history(db, path, "delete", tomb.sha256, tomb.size, tomb.mtime, moved, actor.user_id,
                                  actor.device_id, now);
        // The owner is kept, while the device becomes the one that deleted the file. The history
        // row, in contrast, names the acting user.
        write_entry(db, tomb, cur->owner_id, actor.device_id, now);
        add_usage(db, cur->owner_id, -cur->entry.size, -1);
        rev = tomb.rev;
    });
    return {{"ok", true}, {"path", path}, {"rev", rev}, {"moved", moved}};
}

nlohmann::json FileTree::make_folder(const std::string& path) {
    auto db = db_.writer();
    Transaction tx(*db);
    refuse_file_folder_clash(*db, path, true);
    // Has to be read before add_folders, which would make it true in every case.
    bool existed = is_folder(*db, path);
    add_folders(*db, path, true, clock_.now());
    tx.commit();
    return {{"ok", true}, {"path", path}, {"created", !existed}};
}

nlohmann::json FileTree::delete_folder(const std::string& path) {
    auto db = db_.writer();
    Transaction tx(*db);
    if (!is_folder(*db, path)) {
        throw ApiError(404, "Folder " + path + " is already gone from the server", {{"already_gone", true}});
    }
    auto [lo, hi] = below(path);
    {
        // Only live files hold a folder back. Tombstones below it keep their rows, and sub-folders
        // are removed along with it.
        auto q = db->query("SELECT 1 FROM files WHERE path > ?1 AND path < ?2 AND deleted = 0 LIMIT 1");
        if (q.bind_all(lo, hi).step()) {
            throw ApiError(409, "Folder " + path + " still holds files, so the server kept it", {{"kept", true}});
        }
    }
    db->query("DELETE FROM folders WHERE path = ?1 OR (path > ?2 AND path < ?3)").bind_all(path, lo, hi).run();
    // Counts the folder and its sub-folders: deleting "Docs" with "Docs/a" and "Docs/a/b" gives 3.
    // It must be read before another statement changes rows.
    int removed = db->changes();
    tx.commit();
    return {{"ok", true}, {"path", path}, {"removed", removed}};
}

std::int64_t FileTree::listing_version() {
    auto db = db_.reader();
    return read_listing_version(*db);
}

std::string FileTree::manifest_json(const Access& access, std::int64_t* version) {
    auto db = db_.reader();
    // One read transaction covers the version and all three lists, so the version handed back
    // belongs to exactly the rows in the text, even when a commit lands in between.
    Transaction tx(*db, Transaction::Read);
    if (version) *version = read_listing_version(*db);
    std::string out;
    out.reserve(1 << 16);
    out += "{\"files\":[";
    bool first = true;
    // The highest revision among the entries this caller sees: a device's
    // empty view on a busy server must not read as a partial file list.
    std::int64_t visible_max_rev = 0;
    {
        auto q = db->query("SELECT path, sha256, size, mtime, deleted, rev FROM files ORDER BY path");
        while (q.step()) {
            std::string_view path = q.view(0);
            // Entries the caller may not see are skipped before they can raise visible_max_rev.
            // Tombstones are not skipped; they appear with "deleted":true, which is how a deletion
            // shows in the manifest.
            if (!access.is_admin() && !access.file_level(path)) continue;
            visible_max_rev = std::max(visible_max_rev, q.int64(5));
            if (!first) out += ',';
            first = false;
            out += "{\"path\":";
            append_json_string(out, path);
            out += ",\"sha256\":";
            append_json_string(out, q.view(1));
            out += ",\"size\":";
            append_json_number(out, q.int64(2));
            out += ",\"mtime\":";
            append_json_number(out, q.real(3));
            out += q.int64(4) ? ",\"deleted\":true,\"rev\":" : ",\"deleted\":false,\"rev\":";
            append_json_number(out, q.int64(5));
            out += '}';
        }
    }
    out += "],\"folders\":[";
    first = true;
    {
        auto q = db->query("SELECT path FROM folders ORDER BY path");
        while (q.step()) {
            std::string path = q.text(0);
            if (!access.folder_level(path)) continue;
            if (!first) out += ',';
            first = false;
            append_json_string(out, path);
        }
    }
    out += "],\"online_only\":[";
    first = true;
    {
        auto q = db->query("SELECT path FROM pins ORDER BY path");
        while (q.step()) {
            std::string path = q.text(0);
            // A pin is listed if its path is open to the caller either as a folder or as a file.
            if (!access.sees_into(path) && !access.file_level(path)) continue;
            if (!first) out += ',';
            first = false;
            append_json_string(out, path);
        }
    }
    out += "],\"max_rev\":";
    append_json_number(out, visible_max_rev);
    out += '}';
    tx.commit();
    return out;
}

nlohmann::json FileTree::enumerate(const Access& access, const std::string& dir) {
    auto db = db_.reader();
    Transaction tx(*db, Transaction::Read);
    // Access first: a hidden folder's existence is not told either way.
    if (!access.sees_into(dir)) {
        throw ApiError(403, "Folder " + dir + " is not accessible on this computer");
    }
    // The root is the empty path and is served without looking for a row in folders.
    if (!dir.empty() && !is_folder(*db, dir)) throw ApiError(404, "No folder " + dir + " on the server");
    std::string lo = dir.empty() ? "" : dir + "/";
    // The byte 0xff does not occur in UTF-8, so this bound sorts above any UTF-8 path.
    std::string hi = dir.empty() ? "\xff" : dir + "0";
    nlohmann::json folders = nlohmann::json::array();
    {
        auto q = db->query("SELECT path FROM folders WHERE path > ?1 AND path < ?2 ORDER BY path");
        q.bind_all(lo, hi);
        while (q.step()) {
            std::string path = q.text(0);
            std::string name = path.substr(lo.size());
            // The range holds the whole subtree, and only direct children are wanted. Under "Docs"
            // the path "Docs/a" leaves "a" and is kept, while "Docs/a/b" leaves "a/b" and is
            // skipped.
            if (name.find('/') != std::string::npos || !access.sees_into(path)) continue;
            folders.push_back({{"name", name}, {"path", path}});
        }
    }
    nlohmann::json files = nlohmann::json::array();
    {
        // Unlike the manifest, this listing leaves tombstones out.
        auto q = db->query("SELECT path, sha256, size, mtime, rev FROM files "
                           "WHERE path > ?1 AND path < ?2 AND deleted = 0 ORDER BY path");
        q.bind_all(lo, hi);
        while (q.step()) {
            std::string path = q.text(0);
            std::string name = path.substr(lo.size());
            if (name.find('/') != std::string::npos || !access.file_level(path)) continue;
            files.push_back({{"name", name},         {"path", path},       {"sha256", q.text(1)},
                             {"size", q.int64(2)},   {"mtime", q.real(3)}, {"rev", q.int64(4)}});
        }
    }
    tx.commit();
    return {{"dir", dir}, {"folders", std::move(folders)}, {"files", std::move(files)}};
}

Usage FileTree::usage(std::int64_t user_id) {
    auto db = db_.reader();
    return read_usage(*db, user_id);
}

std::int64_t FileTree::max_rev() {
    auto db = db_.reader();
    // Covers the whole history, whoever may see the files, unlike max_rev in the manifest. An
    // aggregate without GROUP BY returns one row even for an empty table, so step() needs no
    // check, and COALESCE turns its NULL into 0.
    auto q = db->query("SELECT COALESCE(MAX(rev), 0) FROM history");
    q.step();
    return q.int64(0);
}

// Pinning a path again changes nothing, whereas unpinning one that is not pinned is answered with
// 404.
void FileTree::pin(const std::string& path) {
    auto db = db_.writer();
    db->query("INSERT OR IGNORE INTO pins (path) VALUES (?1)").bind_all(path).run();
}

void FileTree::unpin(const std::string& path) {
    auto db = db_.writer();
    db->query("DELETE FROM pins WHERE path = ?1").bind_all(path).run();
    if (db->changes() == 0) throw ApiError(404, path + " is not pinned online-only");
}

std::vector<std::string> FileTree::pins() {
    auto db = db_.reader();
    std::vector<std::string> out;
    auto q = db->query("SELECT path FROM pins ORDER BY path");
    while (q.step()) out.push_back(q.text(0));
    return out;
}

}  // namespace lumvale::server
