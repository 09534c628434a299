/*
 * Answers the extension's requests by matching the path, checking any path or identifier in the
 * query, and building the reply from a manifest read through the core. Listings are written
 * straight to text, while the smaller replies go through a JSON document. File content is hydrated
 * into a private temporary folder, read into memory and sent from there. Helpers below report
 * failures by throwing, and answer_fp_request turns those exceptions into 500 answers.
 */
#include "fod/fp_routes.h"

#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <typeinfo>

#include "base/errors.h"
#include "base/json_file.h"
#include "fod/fp_items.h"
#include "fod/fp_request_path.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

namespace {

FpAnswer json_answer(const nlohmann::ordered_json& doc, int status = 200) {
    return {status, to_json_text(doc), "application/json"};
}

FpAnswer error_answer(int status, const std::string& text) {
    return {status, fp_error_body(text), "application/json"};
}

// The kind of a failure as the extension's log shows it.
std::string kind_of(const std::exception& e) {
    // The first matching type gives the name, and anything unmatched is plain "Error". These words
    // become the prefix of the 500 message, as in "IoError: connection refused".
    if (dynamic_cast<const HydrationError*>(&e)) return "HydrationError";
    if (dynamic_cast<const HttpStatusError*>(&e)) return "HttpStatusError";
    if (dynamic_cast<const RequestError*>(&e)) return "RequestError";
    if (dynamic_cast<const IoError*>(&e)) return "IoError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    return "Error";
}

// The integer a query value spells, 0 when it spells none.
std::int64_t anchor_of(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::int64_t v = 0;
    const char* b = text->data();
    const char* e = b + text->size();
    auto [p, ec] = std::from_chars(b, e, v);
    // The whole text has to be a number: "12x" stops early and gives 0, as do "soon" and a value
    // too large for 64 bits. For the changes route, 0 means listing from the start.
    if (ec != std::errc() || p != e) return 0;
    return v;
}

// The tree path a container or item identifier names; nothing when refused.
std::optional<std::string> path_of_identifier(const std::optional<std::string>& id) {
    // No identifier at all means the top, the same as the root identifier or its alias.
    if (!id) return std::string();
    const std::string top = path_for_identifier(*id);
    if (top.empty()) return std::string();
    // Checks the identifier as it was sent, not the stripped `top`, so the leading slash of
    // "/docs" is still there to be refused.
    return safe_request_path(*id);
}

// {"items": [...], "anchor": n} with each item tagged with its revision.
FpAnswer listing_answer(const std::vector<ProviderItem>& items, const RevIndex& revs, std::int64_t anchor) {
    std::string out = "{\"items\":[";
    // A rough guess of 256 bytes per item, to avoid repeated regrowth; longer items still fit
    // because the string can grow.
    out.reserve(items.size() * 256 + 32);
    bool first = true;
    for (const auto& item : items) {
        // Revisions belong to file entries, so folders skip the lookup and get 0, as does a file
        // without an index entry.
        auto it = item.is_dir ? revs.end() : revs.find(item.path);
        if (!first) out += ',';
        first = false;
        append_item_json(out, item, it == revs.end() ? 0 : it->second);
    }
    out += "],\"anchor\":";
    out += std::to_string(anchor);
    out += '}';
    return {200, std::move(out), "application/json"};
}

// Removes a content request's private folder whatever happened in it.
struct TempFolder {
    fs::path path;
    ~TempFolder() {
        // Still empty when mkdtemp failed, in which case there is nothing to remove.
        if (path.empty()) return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // could end the process during unwinding.
        fs::remove_all(path, ec);
    }
};

FpAnswer serve_content(const ProviderCore& core, const std::string& path, const fs::path& temp_root) {
    const std::vector<ProviderItem> items = core.list_items();
    const ProviderItem* found = nullptr;
    for (const auto& item : items) {
        // Matches files only, so asking for the content of a folder gives 404.
        if (!item.is_dir && item.path == path) {
            found = &item;
            break;
        }
    }
    if (!found) return error_answer(404, "no such file");
    const fs::path base = temp_root.empty() ? fs::temp_directory_path() : temp_root;
    std::string pattern = (base / "fp-XXXXXX").string();
    TempFolder folder;
    // mkdtemp replaces the X characters in `pattern` with a unique suffix and creates the folder,
    // so the name is only valid as a path after this call.
    if (!::mkdtemp(pattern.data())) throw_io_error("mkdtemp", pattern, errno);
    folder.path = pattern;
    const fs::path dest = folder.path / "content";
    core.hydrate_to_file(*found, dest);
    FpAnswer answer;
    // The bytes must be in memory before the function returns, since `folder` deletes the file on
    // the way out.
    answer.body = read_file_text(dest);
    answer.content_type = "application/octet-stream";
    return answer;
}

FpAnswer route(const ProviderCore& core, const std::string& path, const QueryFn& query, const fs::path& temp_root) {
    if (path == "/v1/enumerate") {
        auto dir = path_of_identifier(query("container"));
        if (!dir) return error_answer(400, "bad path");
        // One manifest feeds the items, the revisions and the anchor. Separate reads could pair an
        // old listing with a newer anchor, and the extension would then miss the changes in
        // between.
        const nlohmann::json manifest = core.raw_manifest();
        const auto items = items_from_manifest(manifest);
        return listing_answer(children_of(items, *dir), _rev_index(manifest), manifest_anchor(manifest));
    }
    if (path == "/v1/all") {
        const nlohmann::json manifest = core.raw_manifest();
        return listing_answer(items_from_manifest(manifest), _rev_index(manifest), manifest_anchor(manifest));
    }
    if (path == "/v1/anchor") {
        nlohmann::ordered_json doc;
        doc["anchor"] = manifest_anchor(core.raw_manifest());
        return json_answer(doc);
    }
    if (path == "/v1/changes") {
        return json_answer(changes_since(core.raw_manifest(), anchor_of(query("anchor"))));
    }
    if (path == "/v1/item") {
        auto item_path = path_of_identifier(query("id"));
        if (!item_path) return error_answer(400, "bad path");
        // Read before the root is answered, so a failing server gives 500 for the root item too.
        const nlohmann::json manifest = core.raw_manifest();
        if (item_path->empty()) return json_answer(root_item_json());
        for (const auto& item : items_from_manifest(manifest)) {
            if (item.path != *item_path) continue;
            std::int64_t rev = 0;
            // The revision index is built only once a file has matched; a folder keeps 0.
            if (!item.is_dir) {
                auto revs = _rev_index(manifest);
                auto it = revs.find(item.path);
                if (it != revs.end()) rev = it->second;
            }
            return json_answer(item_json(item, rev));
        }
        return error_answer(404, "no such item");
    }
    if (path == "/v1/content") {
        auto raw = query("path");
        // A missing parameter becomes "", which passes the path check and is then looked up like
        // any other file path.
        auto file_path = safe_request_path(raw.value_or(""));
        if (!file_path) return error_answer(400, "bad path");
        return serve_content(core, *file_path, temp_root);
    }
    return error_answer(404, "unknown endpoint");
}

}  // namespace

std::string fp_error_body(const std::string& text) {
    nlohmann::ordered_json doc;
    doc["error"] = text;
    return to_json_text(doc);
}

FpAnswer answer_fp_request(const ProviderCore& core, const std::string& path, const QueryFn& query,
                           const fs::path& temp_root) {
    // Covers both the manifest read and the hydration, so a failure in either still produces a
    // JSON error body for the extension.
    try {
        return route(core, path, query, temp_root);
    } catch (const std::exception& e) {
        return error_answer(500, kind_of(e) + ": " + e.what());
    }
}

}  // namespace lumvale::fod
