// What the macOS File Provider extension sees of the tree: identifiers,
// item JSON, the revision index and change lists since an anchor. The
// extension keeps the last anchor it got; since the server gives every
// change (deletions too) a rising revision, the manifest's "max_rev" is the
// whole change cursor and the host keeps none of its own.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fod/provider_item.h"

namespace lumvale::fod {

// The raw value of the platform's root-container identifier.
inline constexpr const char* ROOT_ID = "NSFileProviderRootContainerItemIdentifier";
inline constexpr const char* ROOT_ALIAS = "__root__";
inline constexpr const char* ROOT_NAME = "Lumenvale";

std::string identifier_for_path(std::string_view path);
// "", ROOT_ID and "__root__" name the top ("").
std::string path_for_identifier(std::string_view identifier);

using RevIndex = std::unordered_map<std::string, std::int64_t>;

// Path -> revision over every file entry of a raw manifest, tombstones too;
// a later entry of the same path wins.
RevIndex _rev_index(const nlohmann::json& manifest);

// The manifest's "max_rev", 0 when absent or null.
std::int64_t manifest_anchor(const nlohmann::json& manifest);

nlohmann::ordered_json item_json(const ProviderItem& item, std::int64_t rev = 0);
nlohmann::ordered_json _entry_item_json(const nlohmann::json& entry);
// The text of item_json(item, rev), appended straight to `out`: listings of
// thousands of items skip building a JSON tree for each.
void append_item_json(std::string& out, const ProviderItem& item, std::int64_t rev);
nlohmann::ordered_json root_item_json();

// {"updates": [...], "deletions": [...], "anchor": n}: file entries whose
// revision is above `anchor`, in manifest order.
nlohmann::ordered_json changes_since(const nlohmann::json& manifest, std::int64_t anchor);

}  // namespace lumvale::fod
