/*
 * Turns paths, provider items and raw manifest entries into identifiers, item JSON and change
 * lists. Manifest fields are read through small tolerant helpers, so a missing or mistyped one
 * becomes null, 0 or an empty string instead of throwing. Four functions write the same item keys
 * in the same order, so a change to the item shape has to be made in each of them. The anchor that
 * changes_since returns is the value to pass in on the next call.
 */
#include "fod/fp_items.h"

#include "base/json_file.h"

namespace lumvale::fod {

namespace {

// Floats are cut towards zero, so 3.9 gives 3. Null, strings and booleans give 0, which is how an
// entry with a null "rev" ends up at revision 0.
std::int64_t int_of(const nlohmann::json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return 0;
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // Static because a reference to it is returned. A found member is likewise a reference into
    // `object`, so the document has to outlive its use.
    static const nlohmann::json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::string string_of(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string identifier_for_path(std::string_view path) {
    // Stripping comes before the test for empty, so "///" becomes ROOT_ID just as "" does, while
    // "/a/b/" becomes "a/b".
    std::string p = strip_slashes(path);
    return p.empty() ? std::string(ROOT_ID) : p;
}

std::string path_for_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier == ROOT_ID || identifier == ROOT_ALIAS) return {};
    return strip_slashes(identifier);
}

RevIndex _rev_index(const nlohmann::json& manifest) {
    RevIndex index;
    const auto& files = member(manifest, "files");
    if (!files.is_array()) return index;
    index.reserve(files.size());
    for (const auto& e : files) {
        std::string path = strip_slashes(string_of(member(e, "path")));
        // A missing path and one made only of slashes both strip to "", which would otherwise add
        // an entry for the root.
        if (path.empty()) continue;
        index.insert_or_assign(std::move(path), int_of(member(e, "rev")));
    }
    return index;
}

std::int64_t manifest_anchor(const nlohmann::json& manifest) { return int_of(member(manifest, "max_rev")); }

nlohmann::ordered_json item_json(const ProviderItem& item, std::int64_t rev) {
    nlohmann::ordered_json j;
    j["identifier"] = identifier_for_path(item.path);
    j["parentIdentifier"] = identifier_for_path(item.parent());
    j["name"] = item.name();
    j["path"] = item.path;
    j["isDir"] = item.is_dir;
    j["size"] = item.size;
    j["mtime"] = item.mtime;
    j["sha256"] = item.sha256;
    j["rev"] = rev;
    // The content version follows the hash and the metadata version the revision, so a new
    // revision with the same hash changes only the latter.
    j["contentVersion"] = item.sha256;
    j["metadataVersion"] = std::to_string(rev);
    return j;
}

// Has to match item_json byte for byte: same keys, same order, same escaping and number format.
// Existing text in `out` is kept, which lets a caller build an array around the items.
void append_item_json(std::string& out, const ProviderItem& item, std::int64_t rev) {
    out += "{\"identifier\":";
    append_json_string(out, identifier_for_path(item.path));
    out += ",\"parentIdentifier\":";
    append_json_string(out, identifier_for_path(item.parent()));
    out += ",\"name\":";
    append_json_string(out, item.name());
    out += ",\"path\":";
    append_json_string(out, item.path);
    out += item.is_dir ? ",\"isDir\":true,\"size\":" : ",\"isDir\":false,\"size\":";
    out += std::to_string(item.size);
    out += ",\"mtime\":";
    append_json_double(out, item.mtime);
    out += ",\"sha256\":";
    append_json_string(out, item.sha256);
    out += ",\"rev\":";
    out += std::to_string(rev);
    out += ",\"contentVersion\":";
    append_json_string(out, item.sha256);
    out += ",\"metadataVersion\":\"";
    // Decimal digits and a minus sign need no JSON escaping, so the quotes are written by hand.
    out += std::to_string(rev);
    out += "\"}";
}

nlohmann::ordered_json _entry_item_json(const nlohmann::json& entry) {
    const std::string path = strip_slashes(string_of(member(entry, "path")));
    const std::string sha = string_of(member(entry, "sha256"));
    const std::int64_t rev = int_of(member(entry, "rev"));
    const auto& mtime = member(entry, "mtime");
    nlohmann::ordered_json j;
    j["identifier"] = identifier_for_path(path);
    j["parentIdentifier"] = identifier_for_path(parent_of(path));
    j["name"] = name_of(path);
    j["path"] = path;
    j["isDir"] = false;
    j["size"] = int_of(member(entry, "size"));
    if (mtime.is_number()) {
        // Copies the JSON number as it is, so an integer 5 stays 5 and is not rewritten as 5.0.
        j["mtime"] = mtime;
    } else {
        j["mtime"] = 0;
    }
    j["sha256"] = sha;
    j["rev"] = rev;
    j["contentVersion"] = sha;
    j["metadataVersion"] = std::to_string(rev);
    return j;
}

nlohmann::ordered_json root_item_json() {
    nlohmann::ordered_json j;
    j["identifier"] = ROOT_ID;
    // The root is its own parent, which ends any walk up the parent identifiers.
    j["parentIdentifier"] = ROOT_ID;
    j["name"] = ROOT_NAME;
    j["path"] = "";
    j["isDir"] = true;
    j["size"] = 0;
    j["mtime"] = 0;
    j["sha256"] = "";
    j["rev"] = 0;
    j["contentVersion"] = "";
    j["metadataVersion"] = "0";
    return j;
}

nlohmann::ordered_json changes_since(const nlohmann::json& manifest, std::int64_t anchor) {
    auto updates = nlohmann::ordered_json::array();
    auto deletions = nlohmann::ordered_json::array();
    const auto& files = member(manifest, "files");
    if (files.is_array()) {
        for (const auto& e : files) {
            // The anchor itself counts as already seen: with anchor 5, revision 5 is skipped and 6
            // is listed.
            if (int_of(member(e, "rev")) <= anchor) continue;
            const std::string path = strip_slashes(string_of(member(e, "path")));
            if (path.empty()) continue;
            const auto& deleted = member(e, "deleted");
            // Only a JSON true makes a tombstone; a missing or non-boolean "deleted" leaves the
            // entry an update.
            if (deleted.is_boolean() && deleted.get<bool>()) {
                deletions.push_back(identifier_for_path(path));
            } else {
                updates.push_back(_entry_item_json(e));
            }
        }
    }
    const std::int64_t max_rev = manifest_anchor(manifest);
    nlohmann::ordered_json out;
    out["updates"] = std::move(updates);
    out["deletions"] = std::move(deletions);
    // Without a usable "max_rev" the caller keeps its own anchor; answering 0 would make its next
    // request list everything again.
    out["anchor"] = max_rev != 0 ? max_rev : anchor;
    return out;
}

}  // namespace lumvale::fod
