/*
 * Maps each child found by fod::children_of to a PlaceholderSpec, in the order received.
 */
#include "winfod/placeholder_specs.h"

#include "winfod/file_identity.h"

namespace lumvale::winfod {

PlaceholderSpec placeholder_spec_of(const fod::ProviderItem& item) {
    // Filled by position, so the values must stay in the member order of PlaceholderSpec.
    return {item.name(), item.is_dir, item.size, item.mtime, encode_identity(item.path)};
}

std::vector<PlaceholderSpec> placeholder_specs(const std::vector<fod::ProviderItem>& items, std::string_view dir_path) {
    std::vector<PlaceholderSpec> specs;
    for (const auto& child : fod::children_of(items, dir_path)) specs.push_back(placeholder_spec_of(child));
    return specs;
}

}  // namespace lumvale::winfod
