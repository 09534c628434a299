// The guard against acting on a partial file list.
//
// A server that answers with a list holding no live file while it reports
// revisions may be answering partially (a database still loading, a proxy
// cutting the answer). Taken at its word, such a list would make this
// computer delete the files it had synced. But an account whose files were
// all deleted answers the same way, with a tombstone for each deleted path:
// that list is complete, and refusing it would stop every other computer of
// the account for good.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file_record.h"
#include "engine/manifest_entry.h"

namespace lumvale {

// True when the pass must not plan from this list: it has no live entry,
// the server reports max_rev > 0, this computer has local files, and at
// least one path with a base record here is missing from the list
// altogether (neither live nor a tombstone).
bool manifest_looks_partial(std::size_t local_files, std::size_t live_entries, std::int64_t max_rev,
                            const FileMap& base, const RemoteMap& remote);

}  // namespace lumvale
