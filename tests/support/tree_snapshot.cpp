/*
 * Walks a sync root recursively, either to map its files to their content or hash, or to look for
 * leftover temporary files by name.
 */
#include "tests/support/tree_snapshot.h"

#include <regex>

#include "base/json_file.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace lumvale {

std::map<std::string, std::string> tree_snapshot(const fs::path& root, TreeValue value, Stamps stamps) {
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{6})");
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        std::string rel = fs::relative(p, root).generic_string();
        // Compares the whole relative path, so only the folder directly below root is skipped;
        // without disabling recursion its files would still be visited.
        if (rel == ".lumvale") {
            it.disable_recursion_pending();
            continue;
        }
        // Folders get no entry of their own, so an empty one does not show in the snapshot.
        if (!it->is_regular_file()) continue;
        if (stamps == Stamps::mask) rel = std::regex_replace(rel, stamp, "STAMP");
        out[rel] = value == TreeValue::content ? read_file_text(p) : sha256_file(p);
    }
    return out;
}

std::vector<std::string> stray_temporaries(const fs::path& root) {
    static const char* const PREFIXES[] = {".lumvale-dl-", ".state-", ".config-", ".events-"};
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().filename().string();
        // rfind with position 0 tests only the start of the name, while ".tmp-" may stand anywhere
        // in it.
        bool temp = name.find(".tmp-") != std::string::npos || name.rfind("transfer.json.", 0) == 0;
        for (const char* prefix : PREFIXES) temp = temp || name.rfind(prefix, 0) == 0;
        if (temp) out.push_back(fs::relative(e.path(), root).generic_string());
    }
    return out;
}

}  // namespace lumvale
