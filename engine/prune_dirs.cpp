#include "engine/prune_dirs.h"

#include "base/errors.h"
#include "engine/root_dir.h"

namespace fs = std::filesystem;

namespace lumvale {

void prune_empty_dirs(const RootDir& root, const std::string& relpath) {
    fs::path rel = fs::path(relpath).parent_path();
    while (!rel.empty() && rel != rel.root_path()) {
        try {
            // Removing only an empty folder is exactly the test we need, atomically;
            // it happens in the parent's descriptor, so never through a link.
            if (!remove_empty_folder(root.place(rel.generic_string()))) return;
        } catch (const IoError&) {
            return;
        }
        rel = rel.parent_path();
    }
}

void prune_empty_dirs(const fs::path& root, const std::string& relpath) {
    try {
        prune_empty_dirs(RootDir(root), relpath);
    } catch (const IoError&) {
        // No root, nothing to prune.
    }
}

}  // namespace lumvale
