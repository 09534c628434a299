// Selective sync as plain data: every folder the server or the disk knows,
// the tree the "Folders on this PC" dialog shows with a tick per folder,
// and the `online_only` list an Apply stores. No widgets, no Qt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api_manifest.h"

namespace lumvale {

// Adds `path` and each of its ancestors ("a/b/c" adds "a", "a/b", "a/b/c");
// empty names between slashes are skipped.
void add_folder_with_ancestors(std::vector<std::string>& out, std::string_view path);

// The folders of a manifest: the parent of every file entry (tombstones
// too) and every entry of `folders` without its trailing "/". Unsorted.
std::vector<std::string> manifest_folders(const Manifest& manifest);

// The folders below `root`, relative to it, "/"-separated. Folders whose
// name begins with "." are skipped with everything below them (the state
// folder among them); a failure while walking ends the walk. Unsorted.
std::vector<std::string> local_folders(const std::filesystem::path& root);

// Every folder known to the server (through `fetch_manifest`, which may
// throw: a failure, or an answer without `files`, leaves the server out)
// or present under `root`, each with its ancestors, without empty paths
// and paths whose first name begins with ".", sorted by plain character
// order ("B" before "a") without duplicates.
std::vector<std::string> list_all_folders(const std::filesystem::path& root,
                                          const std::function<Manifest()>& fetch_manifest);

enum class TickState { ticked, unticked, partial };

// The folders as a tree with a tick and an expanded flag per folder. A
// folder is ticked (kept on this computer) unless the stored list makes it
// online-only; all start collapsed. Folders are addressed by index; index
// order is the sorted order of the paths.
class FolderTree {
public:
    static constexpr int NONE = -1;

    FolderTree(std::vector<std::string> folders, const std::vector<std::string>& online_only);

    std::size_t size() const { return paths_.size(); }
    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& path(int i) const { return paths_[i]; }
    // The last name of the path.
    std::string name(int i) const;
    int parent(int i) const { return parent_[i]; }
    int depth(int i) const { return depth_[i]; }
    const std::vector<int>& top() const { return top_; }
    const std::vector<int>& children(int i) const { return children_[i]; }
    // NONE for a path that is not in the tree.
    int find(std::string_view path) const;

    bool ticked(int i) const { return ticked_[i] != 0; }
    // Partial: ticked, with some folder below it unticked.
    TickState state(int i) const;
    bool expanded(int i) const { return expanded_[i] != 0; }
    void set_expanded(int i, bool on) { expanded_[i] = on ? 1 : 0; }

    // A click on the folder's box: the folder and everything below it, at
    // any depth, take the opposite of the folder's current tick.
    void click(int i);
    void set_ticked(int i, bool on);  // the folder and everything below it

    // Every unticked folder whose parent is ticked (top-level folders count
    // as having a ticked parent), in sorted order; what lies below them is
    // covered by them.
    std::vector<std::string> unticked_tops() const;

    // Calls `fn` for `i` and every folder below it, depth-first.
    void for_subtree(int i, const std::function<void(int)>& fn) const;

private:
    std::vector<std::string> paths_;
    std::vector<int> parent_;
    std::vector<int> depth_;
    std::vector<std::vector<int>> children_;
    std::vector<int> top_;
    std::vector<char> ticked_;
    std::vector<char> expanded_;
};

// The `online_only` list an Apply stores: the old entries that are not
// folders of the tree (single files, and folders no longer listed, such as
// server-only folders while the server was unreachable), plus the tree's
// unticked tops; sorted, without duplicates.
std::vector<std::string> online_only_after_apply(const std::vector<std::string>& old_entries,
                                                 const FolderTree& tree);

// The journal's information line of an Apply.
std::string folders_updated_line(const std::vector<std::string>& unticked_tops);

}  // namespace lumvale
