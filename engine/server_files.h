// The server's file list as a sync pass keeps it: the entries it may act
// on, keyed by path, gathered one at a time as the manifest is read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/manifest_entry.h"

namespace lumvale {

struct ServerFiles {
    RemoteMap remote;  // each entry's path is its key
    // Live entries of the whole answer, counted before anything is left
    // out: it judges whether the server's answer is whole, whatever this
    // computer syncs of it.
    std::size_t live = 0;
    std::size_t unsafe = 0;       // left out: paths path_is_safe() refuses
    std::size_t never_local = 0;  // left out: names the scan never lists
    // Live paths of `remote` with non-ASCII characters, the only ones that
    // can have another Unicode spelling.
    std::vector<std::string> non_ascii;

    // One entry of the manifest; a later entry for the same path replaces
    // an earlier one.
    void take(ManifestEntry&& entry);
};

}  // namespace lumvale
