// What "Free up space" offers and what its two buttons write: decisions on
// the folder configuration's "online_only" list, without widgets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumvale::fod {

struct LocalFile {
    std::string path;
    std::int64_t size = 0;
    bool operator==(const LocalFile&) const = default;
};

// Files not already online-only (equal to an entry or below one), largest
// first, equal sizes in descending path order; at most `limit`.
std::vector<LocalFile> freeup_candidates(std::vector<LocalFile> files, const std::vector<std::string>& online_only,
                                         std::size_t limit = 500);

// Entries below the top level (they hold a "/"); top-level ones belong to
// the Folders dialog.
std::vector<std::string> shown_online_only(const std::vector<std::string>& online_only);

// The sorted union without duplicates.
std::vector<std::string> with_online_only(const std::vector<std::string>& online_only,
                                          const std::vector<std::string>& selected);
// The sorted list without the selected entries.
std::vector<std::string> without_online_only(const std::vector<std::string>& online_only,
                                             const std::vector<std::string>& selected);

}  // namespace lumvale::fod
