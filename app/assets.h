// The image files the windows and the tray load by name. Every use
// tolerates a missing file.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

inline constexpr const char* ICON_512 = "lumvale-icon-512.png";
inline constexpr const char* ICON_64 = "lumvale-icon-64.png";
inline constexpr const char* LOCKUP = "lumvale-lockup.png";

// The application's resource folder: the first of <executable folder>,
// <executable folder>/../share/lumenvale that holds an "assets" folder;
// else the source tree's (a development run from the build folder).
std::filesystem::path resource_dir();

// resource_dir()/assets/<name>; the file may not exist.
std::filesystem::path asset_path(const std::string& name);

// The first of the names whose asset exists; empty when none does.
std::filesystem::path first_existing_asset(std::initializer_list<const char*> names);

}  // namespace lumvale
