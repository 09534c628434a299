// The window's two small helpers for the files-on-demand dialog: the
// folder's pin store, opened fresh each time, and whether a file is on this
// computer at full size.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/store.h"
#include "fod/pin_store.h"
#include "fod/provider_item.h"

namespace lumvale::fod {

// fod-pins.json in the folder's state directory, loaded now.
std::unique_ptr<PinStore> _fod_pinstore(const Store& store);

// True when the file at the sync root joined with the item's path exists
// and has the item's size; a placeholder, a shorter file or one that cannot
// be examined is not on disk.
bool _fod_on_disk(const std::filesystem::path& root, const ProviderItem& item);

}  // namespace lumvale::fod
