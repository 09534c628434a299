/*
 * Turns the manifest's JSON into a flat list of items sorted by path, and picks one folder's
 * children out of such a list. items_from_manifest gathers folders, files and implied ancestors in
 * a map keyed by path, so each path comes out once; fields of the wrong type fall back to zero or
 * empty. children_of needs no index: it scans the list and compares each item's parent().
 */
#include "fod/provider_item.h"

#include <algorithm>
#include <unordered_map>

#include "platform/text_case.h"

namespace lumvale::fod {

namespace {

// A fraction is cut towards zero, so 12.9 gives 12. Null, text and booleans give 0.
std::int64_t int_or_zero(const nlohmann::json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return 0;
}

double number_or_zero(const nlohmann::json& v) {
    return v.is_number() ? v.get<double>() : 0.0;
}

// Lets callers test the type of a value without first asking whether it is there: a missing key,
// or an `object` that is no object, gives a shared null. Otherwise the reference points into
// `object` and is valid only as long as that is.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace

std::string ProviderItem::name() const {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProviderItem::parent() const {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ProviderItem::debug_text() const {
    if (is_dir) return "ProviderItem(" + path + " dir)";
    return "ProviderItem(" + path + " " + std::to_string(size) + "B " + sha256.substr(0, 8) + ")";
}

// Only the ends are trimmed: "//a/b/" becomes "a/b", while a double slash inside stays. Text of
// nothing but slashes becomes empty.
std::string strip_slashes(std::string_view text) {
    auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

std::string lower_name(std::string_view text) { return platform::lower_case_utf8(text); }

std::vector<ProviderItem> items_from_manifest(const nlohmann::json& manifest) {
    std::unordered_map<std::string, ProviderItem> by_path;
    const auto& folders = member(manifest, "folders");
    const auto& files = member(manifest, "files");
    // Room for about one implied folder per file. It only saves rehashing; the map still grows if
    // there are more.
    by_path.reserve((folders.is_array() ? folders.size() : 0) + (files.is_array() ? files.size() * 2 : 0));

    if (folders.is_array()) {
        for (const auto& f : folders) {
            std::string path = f.is_string() ? strip_slashes(f.get_ref<const std::string&>()) : std::string();
            if (path.empty()) continue;
            ProviderItem item;
            item.path = path;
            item.is_dir = true;
            by_path.insert_or_assign(std::move(path), std::move(item));
        }
    }
    if (files.is_array()) {
        for (const auto& e : files) {
            if (!e.is_object()) continue;
            const auto& deleted = member(e, "deleted");
            // Only a JSON true counts as deleted. An entry with 1 or "true" here is kept as a live
            // file.
            if (deleted.is_boolean() && deleted.get<bool>()) continue;
            const auto& p = member(e, "path");
            std::string path = p.is_string() ? strip_slashes(p.get_ref<const std::string&>()) : std::string();
            if (path.empty()) continue;
            ProviderItem item;
            item.path = path;
            item.size = int_or_zero(member(e, "size"));
            const auto& sha = member(e, "sha256");
            if (sha.is_string()) item.sha256 = sha.get<std::string>();
            item.mtime = number_or_zero(member(e, "mtime"));
            // Files come after folders so that this replaces a folder entry of the same path. Of
            // two live files with one path, the later wins. The key is copied because the loop
            // below still needs `path`.
            by_path.insert_or_assign(path, std::move(item));
            // Ancestors from the top down; an existing entry (folder or file) stays.
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
                // For "a/b/c.txt" this gives "a" and then "a/b". Finding "a" must not end the
                // loop, since a listed "a" says nothing about "a/b".
                std::string ancestor = path.substr(0, slash);
                if (by_path.find(ancestor) != by_path.end()) continue;
                ProviderItem dir;
                dir.path = ancestor;
                dir.is_dir = true;
                by_path.emplace(std::move(ancestor), std::move(dir));
            }
        }
    }
    std::vector<ProviderItem> items;
    items.reserve(by_path.size());
    for (auto& [path, item] : by_path) items.push_back(std::move(item));
    // std::string compares bytes as unsigned char: UTF-8 byte order is code-point order.
    std::sort(items.begin(), items.end(), [](const ProviderItem& a, const ProviderItem& b) { return a.path < b.path; });
    return items;
}

std::vector<ProviderItem> children_of(const std::vector<ProviderItem>& items, std::string_view dir_path) {
    const std::string dir = strip_slashes(dir_path);
    // Holds the lower-cased name so that it is worked out once per item and not at each
    // comparison. The pointer refers into `items`, which does not change during the call.
    struct Keyed {
        std::string key;
        const ProviderItem* item;
    };
    std::vector<Keyed> picked;
    for (const auto& item : items) {
        // Matters for the top: an item with an empty path has an empty parent too and would be
        // listed as its own child.
        if (item.path == dir) continue;
        if (item.parent() != dir) continue;
        picked.push_back({lower_name(item.name()), &item});
    }
    std::stable_sort(picked.begin(), picked.end(), [](const Keyed& a, const Keyed& b) {
        if (a.item->is_dir != b.item->is_dir) return a.item->is_dir;
        return a.key < b.key;
    });
    std::vector<ProviderItem> out;
    out.reserve(picked.size());
    for (const auto& k : picked) out.push_back(*k.item);
    return out;
}

}  // namespace lumvale::fod
