#include "engine/prune_dirs.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace lumvale {

void prune_empty_dirs(const fs::path& root, const std::string& relpath) {
    fs::path rel = fs::path(relpath).parent_path();
    while (!rel.empty() && rel != rel.root_path()) {
        // rmdir removes only an empty folder: exactly the test we need, atomically.
        if (::rmdir((root / rel).c_str()) != 0) return;
        rel = rel.parent_path();
    }
}

}  // namespace lumvale
