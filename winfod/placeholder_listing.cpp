/*
 * Maps each child found by fod::children_of to an entry, keeping the order that call returns.
 */
#include "winfod/placeholder_listing.h"

#include "winfod/file_identity.h"

namespace lumvale::winfod {

PlaceholderEntry placeholder_entry_of(const fod::ProviderItem& item) {
    // Filled by position, so this list must follow the member order of PlaceholderEntry.
    return {item.name(), item.is_dir, item.size, item.mtime, encode_identity(item.path)};
}

std::vector<PlaceholderEntry> placeholder_specs(const std::vector<fod::ProviderItem>& items, std::string_view dir_path) {
    std::vector<PlaceholderEntry> entries;
    for (const auto& child : fod::children_of(items, dir_path)) entries.push_back(placeholder_entry_of(child));
    return entries;
}

}  // namespace lumvale::winfod
