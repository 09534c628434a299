// The sync root a console command works on: the one named with --root, else
// the nearest folder at or above the current one that holds ".lumvale".
// Only a folder `init` has linked (it holds .lumvale/config.json) qualifies;
// anything else ends the command before a single file is written.
#pragma once

#include <string>

#include "engine/store.h"

namespace lumvale {

// The store of the linked folder; CommandExit (status 1) with the reason
// when `explicit_root` does not exist, is no folder or is not linked, or
// when it is empty and no linked folder holds the current one.
Store linked_store(const std::string& explicit_root);

}  // namespace lumvale
