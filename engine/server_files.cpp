#include "engine/server_files.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/paths.h"

namespace lumvale {

namespace {

bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x80; });
}

}  // namespace

void ServerFiles::take(ManifestEntry&& entry) {
    if (!path_is_safe(entry.path)) {
        ++unsafe;
        return;
    }
    if (!entry.deleted) ++live;
    // Names the scan never lists (ignored ones, the state folder, download
    // temporaries) would be downloaded and then, missing from the next
    // scan, deleted on the server: they are left alone on both sides.
    if (path_is_ignored(entry.path)) {
        ++never_local;
        return;
    }
    if (!entry.deleted && has_non_ascii(entry.path)) non_ascii.push_back(entry.path);
    // The path is the map's key; the entry is kept packed, without it.
    const RemoteEntry kept(entry);
    remote.insert_or_assign(std::move(entry.path), kept);
}

}  // namespace lumvale
