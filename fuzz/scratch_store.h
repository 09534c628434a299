// A sync root in a temporary folder for targets that read the folder's own
// files (config.json, the event journal); made on first use, removed at exit.
#pragma once

#include <string_view>

#include "engine/store.h"

namespace lumvale::fuzz {

const Store& scratch_store();

// Replaces `path` by exactly `data`.
void write_bytes(const std::filesystem::path& path, std::string_view data);

}  // namespace lumvale::fuzz
