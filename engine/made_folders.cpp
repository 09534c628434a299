/*
 * Keeps a list of folders that were missing before a step, so that undo can remove them again.
 * Recording has to come before creation, because a folder that already exists is not recorded.
 */
#include "engine/made_folders.h"

#include "base/errors.h"

namespace fs = std::filesystem;

namespace lumvale {

void MadeFolders::will_make(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks upwards to the first path that exists. symlink_status does not follow links, so a
    // dangling link counts as existing and is never recorded.
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        // The parent of "/" is "/" itself, so without this the loop might not end.
        if (p == p.parent_path()) break;
    }
    made_.insert(made_.end(), missing.rbegin(), missing.rend());
}

void MadeFolders::make(const fs::path& folder) {
    // Recorded first, so that undo also covers parents created before a failure further down.
    will_make(folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw_io_error("create folder", folder.string(), ec.value());
}

void MadeFolders::undo() noexcept {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        std::error_code ec;
        // remove() takes a folder only when it is empty.
        if (fs::is_directory(fs::symlink_status(*it, ec))) fs::remove(*it, ec);
    }
    made_.clear();
}

}  // namespace lumvale
