// Whether this build may replace itself. On Linux the update script moves
// the folder of the running executable aside; that is only safe for a
// self-contained install folder the application owns, which the package
// build marks with a file ".lumvale-install". A build the system's package
// manager installed (into /usr/bin, say) has no marker: it neither stages
// nor applies updates, and says so once per process in the log.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

inline constexpr const char* INSTALL_MARKER = ".lumvale-install";

// True on other platforms; on Linux true when the executable's folder holds
// the marker. Logs the refusal once per process.
bool self_update_allowed(const std::filesystem::path& executable, const std::string& platform);

}  // namespace lumvale
