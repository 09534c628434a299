/*
 * Finds the assets folder once per process and builds the image paths below it; callers must be
 * ready for a path without a file or, from first_existing_asset, an empty path.
 */
#include "app/assets.h"

#include "platform/process.h"

#ifndef LUMVALE_SOURCE_ASSETS_PARENT
#error "LUMVALE_SOURCE_ASSETS_PARENT names the source folder holding assets/"
#endif

namespace fs = std::filesystem;

namespace lumvale {

fs::path resource_dir() {
    static const fs::path dir = [] {
        fs::path exe_dir = platform::current_executable().parent_path();
        std::error_code ec;
        for (const fs::path& candidate : {exe_dir, exe_dir / ".." / "share" / "lumenvale"}) {
            // With the error_code overload an unreadable candidate counts as absent instead of
            // throwing. An empty exe_dir would make the test relative to the working directory.
            if (!exe_dir.empty() && fs::is_directory(candidate / "assets", ec)) return candidate.lexically_normal();
        }
        return fs::path(LUMVALE_SOURCE_ASSETS_PARENT);
    }();
    return dir;
}

fs::path asset_path(const std::string& name) { return resource_dir() / "assets" / name; }

fs::path first_existing_asset(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        fs::path p = asset_path(name);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

}  // namespace lumvale
