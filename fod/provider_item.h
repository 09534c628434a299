// The files-on-demand tree: one ProviderItem per file or folder the server
// holds, built from the manifest, and the children of one folder in the
// order both placeholder layers show them (folders first, then files, each
// by name without regard to case).
//
// Pure functions of their input; safe on any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumvale::fod {

// A path relative to the sync root, "/"-separated, no leading or trailing
// "/"; "" is the top of the tree.
struct ProviderItem {
    std::string path;
    std::int64_t size = 0;
    std::string sha256;  // lower-case hex as the manifest gives it; "" when unknown
    bool is_dir = false;
    double mtime = 0.0;

    // The text after the last "/" (the whole path when there is none).
    std::string name() const;
    // The text before the last "/", or "".
    std::string parent() const;
    // "<path> dir" or "<path> <size>B <first 8 of the hash>", for logs and test failures.
    std::string debug_text() const;

    bool operator==(const ProviderItem&) const = default;
};

// `text` without its leading and trailing "/".
std::string strip_slashes(std::string_view text);

// Every live file, every listed folder and every folder implied by a live
// file's path, sorted by path in code-point order. Deleted files contribute
// nothing; a live file replaces a listed folder of the same path. Missing
// or null lists count as empty.
std::vector<ProviderItem> items_from_manifest(const nlohmann::json& manifest);

// The immediate children of `dir_path` ("" for the top): folders first, then
// files, each group by lower-cased name; the sort is stable, so names equal
// but for case keep their input order.
std::vector<ProviderItem> children_of(const std::vector<ProviderItem>& items, std::string_view dir_path);

// `text` lower-cased code point by code point (Unicode simple case mapping);
// bytes that are not UTF-8 are kept as they are.
std::string lower_name(std::string_view text);

}  // namespace lumvale::fod
