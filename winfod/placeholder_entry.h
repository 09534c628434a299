// What one placeholder needs to be created: the child's own name, its kind,
// size and time, and the identity blob that leads back to its file.
#pragma once

#include <cstdint>
#include <string>

namespace lumvale::winfod {

struct PlaceholderEntry {
    std::string name;      // last component of the provider path
    bool is_dir = false;
    std::int64_t size = 0;
    double mtime = 0.0;
    std::string identity;  // the file identity blob (bytes)

    bool operator==(const PlaceholderEntry&) const = default;
    // "'name' dir" or "'name' file 123", for logs and test failures.
    std::string debug_text() const;
};

}  // namespace lumvale::winfod
