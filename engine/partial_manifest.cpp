/*
 * Decides whether a server list without live entries should be distrusted, by looking for a base
 * path that the list does not mention at all.
 */
#include "engine/partial_manifest.h"

#include <algorithm>

namespace lumvale {

bool manifest_looks_partial(std::size_t local_files, std::size_t live_entries, std::int64_t max_rev,
                            const FileMap& base, const RemoteMap& remote) {
    if (local_files == 0 || live_entries > 0 || max_rev <= 0) return false;
    // Tombstones count as mentioned. With no base records the result is false, as nothing can be
    // missing.
    return std::any_of(base.begin(), base.end(), [&remote](const auto& kv) { return !remote.count(kv.first); });
}

}  // namespace lumvale
