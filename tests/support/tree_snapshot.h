// What a sync root holds, as a map that tests compare: relpath -> content or
// content hash. The state folder ".lumvale" is left out; the date-time stamp
// of conflict and local copies can be masked so runs on different clocks
// compare equal.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumvale {

enum class TreeValue { content, sha256 };
enum class Stamps { keep, mask };

// Every regular file below root except the state folder. Keys are
// "/"-separated relative paths; stamps "YYYY-MM-DD HHMMSS" become "STAMP"
// when masked.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root, TreeValue value,
                                                 Stamps stamps = Stamps::mask);

// Temporary files a crashed or careless writer could leave anywhere below
// root, the state folder included: download temporaries (".lumvale-dl-"),
// atomic-write temporaries (".state-", ".config-", ".events-", ".<name>.tmp-",
// "transfer.json.<pid>.").
std::vector<std::string> stray_temporaries(const std::filesystem::path& root);

}  // namespace lumvale
