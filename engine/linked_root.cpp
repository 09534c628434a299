/*
 * Finds the sync root for a command and checks it step by step, so that the error names the first
 * thing that is wrong: no root found, nothing at that path, not a folder, or no configuration file
 * in it.
 */
#include "engine/linked_root.h"

#include <filesystem>

#include "engine/cli.h"

namespace fs = std::filesystem;

namespace lumvale {

Store linked_store(const std::string& explicit_root) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the current folder cannot be read, for instance because it was deleted, the search
    // starts from "/" instead of failing here.
    std::optional<fs::path> root = find_root_from(explicit_root, ec ? fs::path("/") : cwd);
    if (!root) throw CommandExit("not inside a Lumenvale folder; run 'init' first or pass --root");
    Store store(root->string());
    const std::string shown = store.root().string();
    fs::file_status st = fs::status(store.root(), ec);
    if (!fs::exists(st)) throw CommandExit(shown + ": no such folder");
    if (!fs::is_directory(st)) throw CommandExit(shown + ": not a folder");
    if (!fs::is_regular_file(fs::status(store.conf_path(), ec))) {
        throw CommandExit(shown + " is not a Lumenvale folder (it has no .lumvale/config.json); run 'init' first");
    }
    return store;
}

}  // namespace lumvale
