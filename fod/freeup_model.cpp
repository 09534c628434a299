/*
 * Picks the largest local files worth freeing and edits the list of online-only entries. The
 * functions work on values and return new lists, so storing a result is up to the caller.
 */
#include "fod/freeup_model.h"

#include <algorithm>
#include <set>

namespace lumvale::fod {

namespace {

bool under_entry(const std::string& path, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        if (path == e) return true;
        // The slash test keeps the match on a folder boundary: "docs" covers "docs/a.txt" but not
        // "docs2/a.txt".
        if (path.size() > e.size() && path.compare(0, e.size(), e) == 0 && path[e.size()] == '/') return true;
    }
    return false;
}

}  // namespace

std::vector<LocalFile> freeup_candidates(std::vector<LocalFile> files, const std::vector<std::string>& online_only,
                                         std::size_t limit) {
    std::erase_if(files, [&](const LocalFile& f) { return under_entry(f.path, online_only); });
    std::sort(files.begin(), files.end(), [](const LocalFile& a, const LocalFile& b) {
        // Largest first, and equal sizes by descending path, so the cut at `limit` does not depend
        // on input order.
        if (a.size != b.size) return a.size > b.size;
        return a.path > b.path;
    });
    if (files.size() > limit) files.resize(limit);
    return files;
}

std::vector<std::string> shown_online_only(const std::vector<std::string>& online_only) {
    std::vector<std::string> out;
    for (const auto& e : online_only) {
        // Entries without a slash, such as "docs", are hidden; "docs/a" is shown.
        if (e.find('/') != std::string::npos) out.push_back(e);
    }
    return out;
}

std::vector<std::string> with_online_only(const std::vector<std::string>& online_only,
                                          const std::vector<std::string>& selected) {
    // The set removes duplicates and sorts the result.
    std::set<std::string> all(online_only.begin(), online_only.end());
    all.insert(selected.begin(), selected.end());
    return {all.begin(), all.end()};
}

std::vector<std::string> without_online_only(const std::vector<std::string>& online_only,
                                             const std::vector<std::string>& selected) {
    std::set<std::string> drop(selected.begin(), selected.end());
    std::set<std::string> kept;
    for (const auto& e : online_only) {
        // Compares whole entries, so dropping "docs" keeps "docs/a".
        if (!drop.count(e)) kept.insert(e);
    }
    return {kept.begin(), kept.end()};
}

}  // namespace lumvale::fod
