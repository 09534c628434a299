#include "engine/folder_sync.h"

#include <fmt/printf.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "base/errors.h"
#include "base/utf8.h"
#include "engine/api.h"
#include "engine/console.h"
#include "engine/online_only.h"
#include "engine/paths.h"
#include "engine/root_dir.h"
#include "engine/scan.h"
#include "engine/store.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

void print_status_error(bool quiet, const std::string& folder, const HttpStatusError& e) {
    say(quiet,
        fmt::sprintf("  ! folder %s: %d %s", folder, e.status(), std::string(first_characters(e.body(), 120))));
}

}  // namespace

void sync_folders(const Api& api, const Store& store, const std::vector<std::string>& online_only,
                  const Grants& perms, bool is_admin, const std::vector<std::string>& server_folders,
                  const RemoteMap& remote, SyncState& state, bool quiet, bool dry_run,
                  const PathSet& left_alone, const std::set<std::string>* local_dirs) {
    auto writable = [&](const std::string& f) {
        return is_admin || resolve_level(perms, f) == std::optional<std::string>(RW);
    };
    auto visible = [&](const std::string& f) { return is_admin || resolve_level(perms, f).has_value(); };

    std::set<std::string> local = local_dirs ? *local_dirs : scan_local_dirs(store.root());
    std::set<std::string> server;
    for (const auto& f : server_folders) {
        if (path_is_safe(f) && !path_is_ignored(f)) server.insert(f);
    }
    std::set<std::string, std::less<>> removed;
    std::set<std::string> unseen;  // known before, not seen by this scan
    for (const auto& f : state.folders) {
        if (local.count(f)) continue;
        if (path_within_any(f, left_alone)) {
            unseen.insert(f);
        } else {
            removed.insert(f);
        }
    }
    // Removed folders the server still holds files below stay there. Only
    // looked for when a folder was removed: it walks every server path.
    std::set<std::string> occupied;
    if (!removed.empty()) {
        for (const auto& kv : remote) {
            const std::string& p = kv.first;
            for (std::size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
                const std::string_view folder(p.data(), slash);
                if (auto it = removed.find(folder); it != removed.end()) occupied.insert(*it);
            }
        }
    }

    for (const auto& f : local) {
        if (server.count(f) || is_online_only(f, online_only) || !writable(f)) continue;
        if (dry_run) {
            say(quiet, "  would add folder: " + f);
            continue;
        }
        try {
            api.make_folder(f);
            say(quiet, "  ＋ folder: " + f);
        } catch (const HttpStatusError& e) {
            print_status_error(quiet, f, e);
        }
    }

    std::optional<RootDir> root;
    for (const auto& f : server) {
        if (local.count(f) || removed.count(f) || is_online_only(f, online_only) || !visible(f) ||
            path_within_any(f, left_alone)) {
            continue;
        }
        if (dry_run) {
            say(quiet, "  would create local folder: " + f);
            continue;
        }
        // Made beneath the root only: a folder on the way that is a link is
        // not crossed, and the path is reported as not synced.
        try {
            if (!root) root.emplace(store.root());
            root->open_folder(root->on_disk(f), true);
        } catch (const IoError& e) {
            say(quiet, "  ! " + f + ": " + e.what());
            continue;
        }
        local.insert(f);
        say(quiet, "  ＋ folder (local): " + f);
    }

    std::set<std::string> deleted;
    for (const auto& f : removed) {
        if (is_online_only(f, online_only) || occupied.count(f) || !writable(f)) continue;
        if (dry_run) {
            say(quiet, "  would remove folder: " + f);
            continue;
        }
        try {
            api.del_folder(f);
            deleted.insert(f);
            say(quiet, "  ✗ folder (server): " + f);
        } catch (const HttpStatusError& e) {
            print_status_error(quiet, f, e);
        }
    }

    if (!dry_run) {
        std::set<std::string> all = local;
        all.insert(server.begin(), server.end());
        all.insert(unseen.begin(), unseen.end());
        for (const auto& f : deleted) all.erase(f);
        state.folders.assign(all.begin(), all.end());
    }
}

}  // namespace lumvale
