// The placeholders of one folder: one entry per child, in the order both
// placeholder layers show them (folders first, then files, by name without
// regard to case), each carrying its full provider path as identity.
#pragma once

#include <string_view>
#include <vector>

#include "fod/provider_item.h"
#include "winfod/placeholder_entry.h"

namespace lumvale::winfod {

PlaceholderEntry placeholder_entry_of(const fod::ProviderItem& item);

std::vector<PlaceholderEntry> placeholder_specs(const std::vector<fod::ProviderItem>& items, std::string_view dir_path);

}  // namespace lumvale::winfod
