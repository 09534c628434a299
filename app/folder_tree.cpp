/*
 * Gathers the folders known from the server's manifest and the local disk, and models them as a
 * tree of ticks saying which ones stay on this computer. Paths are relative with "/" between the
 * parts, and a folder's ancestors are listed along with it. FolderTree holds parallel vectors
 * indexed by position in the sorted path list, so one int identifies a folder throughout. Ticks
 * start from the online-only entries and change by whole subtrees; the topmost unticked folders
 * are then read back and merged with the old entries.
 */
#include "app/folder_tree.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "diag/log.h"
#include "engine/online_only.h"

namespace lumvale {

namespace fs = std::filesystem;

// Appends each ancestor and then the folder itself, skipping empty parts: "a//b/c/" gives "a",
// "a/b" and "a/b/c". Repeats are left for the caller to remove. The path must not point into out,
// which may reallocate while it grows.
void add_folder_with_ancestors(std::vector<std::string>& out, std::string_view path) {
    std::string built;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty()) {
            if (!built.empty()) built += '/';
            built.append(part);
            out.push_back(built);
        }
        start = slash + 1;
    }
}

std::vector<std::string> manifest_folders(const Manifest& manifest) {
    std::vector<std::string> out;
    for (const auto& e : manifest.files) {
        const auto slash = e.path.rfind('/');
        // A file "docs/a/x.txt" gives "docs" and "docs/a"; a file at the top level gives nothing.
        if (slash != std::string::npos) add_folder_with_ancestors(out, std::string_view(e.path).substr(0, slash));
    }
    for (const auto& f : manifest.folders) add_folder_with_ancestors(out, f);
    return out;
}

std::vector<std::string> local_folders(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // A root that is missing or cannot be opened gives an empty list and no exception.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return out;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // An error on the way ends the walk and keeps the folders found so far.
        if (ec) break;
        const fs::directory_entry& entry = *it;
        // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
        // walk.
        std::error_code type_ec;
        // Symbolic links are not followed: a link to a folder is not one.
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') {
            // Without this call the walk would still go down into the hidden folder.
            it.disable_recursion_pending();
            continue;
        }
        out.push_back(entry.path().lexically_relative(root).generic_string());
    }
    return out;
}

std::vector<std::string> list_all_folders(const fs::path& root, const std::function<Manifest()>& fetch_manifest) {
    std::vector<std::string> all;
    if (fetch_manifest) {
        try {
            // If the fetch throws, the list is made from the local folders alone.
            Manifest m = fetch_manifest();
            if (m.has_files) all = manifest_folders(m);
        } catch (const std::exception& e) {
            log.info("folders: server list unavailable (%s)", e.what());
        }
    }
    for (auto& f : local_folders(root)) add_folder_with_ancestors(all, f);
    std::erase_if(all, [](const std::string& p) { return p.empty() || p[0] == '.'; });
    // unique removes only neighbouring repeats, so the sort has to come first.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

FolderTree::FolderTree(std::vector<std::string> folders, const std::vector<std::string>& online_only) {
    // Every folder needs its parent in the tree; a list from elsewhere may
    // lack some.
    for (std::size_t i = 0, n = folders.size(); i < n; ++i) {
        // A copy, because the call appends to the vector that holds the string. The loop's bound
        // was fixed beforehand, so the added entries are not visited.
        std::string p = folders[i];
        add_folder_with_ancestors(folders, p);
    }
    std::erase_if(folders, [](const std::string& p) { return p.empty(); });
    // The sorted order serves find's binary search and puts "a" before "a/b", which the depth
    // calculation below needs.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    paths_ = std::move(folders);

    const std::size_t n = paths_.size();
    parent_.assign(n, NONE);
    depth_.assign(n, 0);
    children_.assign(n, {});
    ticked_.assign(n, 1);
    expanded_.assign(n, 0);
    // The keys are views into paths_, which must not change while the index is in use.
    std::unordered_map<std::string_view, int> index;
    index.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) index.emplace(paths_[i], static_cast<int>(i));
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& p = paths_[i];
        const auto slash = p.rfind('/');
        if (slash == std::string::npos) {
            top_.push_back(static_cast<int>(i));
        } else {
            // Relies on the ancestors added above: for "a/b/c" the parent looked up is "a/b".
            const int parent = index.at(std::string_view(p).substr(0, slash));
            parent_[i] = parent;
            // Parents sort before their children, so their depth is known.
            depth_[i] = depth_[parent] + 1;
            children_[parent].push_back(static_cast<int>(i));
        }
        if (is_online_only(p, online_only)) ticked_[i] = 0;
    }
}

std::string FolderTree::name(int i) const {
    const std::string& p = paths_[i];
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

int FolderTree::find(std::string_view path) const {
    auto it = std::lower_bound(paths_.begin(), paths_.end(), path,
                               [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    // lower_bound gives the first path not less than the one asked for, which may be a different
    // one.
    if (it == paths_.end() || *it != path) return NONE;
    return static_cast<int>(it - paths_.begin());
}

void FolderTree::for_subtree(int i, const std::function<void(int)>& fn) const {
    std::vector<int> stack{i};
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        fn(k);
        const auto& kids = children_[k];
        // Pushed in reverse, so that children are popped in sorted order, each after its parent.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

TickState FolderTree::state(int i) const {
    // A folder's own tick decides first: an unticked one is never partial, whatever lies below it.
    if (!ticked(i)) return TickState::unticked;
    std::vector<int> stack(children_[i].begin(), children_[i].end());
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        if (!ticked_[k]) return TickState::partial;
        stack.insert(stack.end(), children_[k].begin(), children_[k].end());
    }
    return TickState::ticked;
}

// Ancestors keep their own ticks; only the folder and what lies below it change.
void FolderTree::set_ticked(int i, bool on) {
    for_subtree(i, [&](int k) { ticked_[k] = on ? 1 : 0; });
}

// A partial folder is itself ticked, so clicking it unticks the whole subtree.
void FolderTree::click(int i) { set_ticked(i, !ticked(i)); }

std::vector<std::string> FolderTree::unticked_tops() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const int p = parent_[i];
        // With "a" ticked and "a/b" and "a/b/c" unticked, only "a/b" is listed, standing for all
        // below it.
        if (!ticked_[i] && (p == NONE || ticked_[p])) out.push_back(paths_[i]);
    }
    return out;
}

std::vector<std::string> online_only_after_apply(const std::vector<std::string>& old_entries, const FolderTree& tree) {
    std::vector<std::string> out;
    for (const auto& e : old_entries) {
        // Entries the tree does not know had no box to change, so they are kept. Known ones return
        // only through unticked_tops: an old "a/b" gives way to "a" once all of "a" is unticked.
        if (tree.find(e) == FolderTree::NONE) out.push_back(e);
    }
    for (auto& f : tree.unticked_tops()) out.push_back(std::move(f));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string folders_updated_line(const std::vector<std::string>& unticked_tops) {
    std::string line = "Folders kept on this PC updated";
    if (unticked_tops.empty()) return line;
    // Sorted in a copy, as the argument is const: "b" and "a" are shown as "a, b".
    std::vector<std::string> sorted = unticked_tops;
    std::sort(sorted.begin(), sorted.end());
    line += " · online-only: ";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) line += ", ";
        line += sorted[i];
    }
    return line;
}

}  // namespace lumvale
