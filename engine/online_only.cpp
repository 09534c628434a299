/*
 * Takes paths that should live on the server only out of a sync pass. Local files under an entry
 * are handled first, because the decision to delete one needs its server record; only then are the
 * matching server and base records dropped. The maps are changed in place, in a dry run too, while
 * the disk is touched only in a real run.
 */
#include "engine/online_only.h"

#include <fmt/printf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/console.h"
#include "engine/paths.h"
#include "engine/prune_dirs.h"
#include "engine/root_dir.h"
#include "engine/scan.h"
#include "engine/store.h"

namespace lumvale {

bool is_online_only(std::string_view path, const std::vector<std::string>& entries) {
    return path_within_any(path, entries);
}

std::vector<std::string> online_only_entries(const nlohmann::json& conf) {
    std::vector<std::string> out;
    auto it = conf.find("online_only");
    if (it == conf.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        // Empty strings and values that are not strings are skipped rather than refused, so one
        // bad item does not disable the rest of the list.
        if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
    }
    std::sort(out.begin(), out.end());
    // unique drops only neighbouring duplicates, so it relies on the sort above: b, a, a becomes
    // a, b.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void apply_online_only(const Store& store, const std::vector<std::string>& entries, SyncState& state,
                       FileMap& local, RemoteMap& remote, bool quiet, bool dry_run) {
    if (entries.empty()) return;
    // Paths are collected first because the loop below erases from `local`. Sorting them puts the
    // messages in path order.
    std::vector<std::string> local_hits;
    for (const auto& kv : local) {
        if (is_online_only(kv.first, entries)) local_hits.push_back(kv.first);
    }
    std::sort(local_hits.begin(), local_hits.end());
    // Opened at the first removal only, so a pass that removes nothing never opens it.
    std::optional<RootDir> root;
    for (const auto& path : local_hits) {
        // A copy, since the next line erases the record it comes from.
        const FileRecord rec = local[path];
        local.erase(path);
        auto it = remote.find(path);
        // All three conditions are needed before a local copy may go: an entry exists, it is not a
        // tombstone, and its digest equals the local one. A tombstone with the same digest does
        // not count.
        bool server_has_it = it != remote.end() && it->second.live() && it->second.sha256 == rec.sha256;
        if (server_has_it) {
            if (dry_run) {
                say(quiet, fmt::sprintf("  would make online-only: %s", path));
            } else {
                // Removed beneath the root only: a folder on the way that is
                // a link is never crossed.
                try {
                    // Inside the try, so that a root that cannot be opened is reported for the
                    // file and the pass goes on.
                    if (!root) root.emplace(store.root());
                    std::string disk = root->on_disk(path);
                    if (remove_file(root->place(disk))) {
                        prune_empty_dirs(*root, disk);
                        say(quiet,
                            fmt::sprintf("  ☁ online-only: %s (removed from this PC, still on server)", path));
                    } else {
                        say(quiet, fmt::sprintf("  ! could not remove %s: %s", path, std::strerror(ENOENT)));
                    }
                } catch (const IoError& e) {
                    say(quiet, fmt::sprintf("  ! could not remove %s: %s", path, e.what()));
                }
            }
        } else {
            say(quiet, fmt::sprintf("  ! %s is in an online-only folder but not safely on the server — kept on this PC",
                                    path));
        }
        // The base record goes whether the file was removed, kept or failed to be removed.
        state.files.erase(path);
    }
    // Catches paths with no local copy, which the loop above never saw. erase returns the next
    // iterator, so the loop does not step past an erased element.
    for (auto it = remote.begin(); it != remote.end();) {
        it = is_online_only(it->first, entries) ? remote.erase(it) : std::next(it);
    }
    for (auto it = state.files.begin(); it != state.files.end();) {
        it = is_online_only(it->first, entries) ? state.files.erase(it) : std::next(it);
    }
}

}  // namespace lumvale
