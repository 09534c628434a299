// What this build is: its name and version and the settings chosen when it
// was built (see app/conf/CMakeLists.txt).
#pragma once

#include "base/version.h"

namespace lumvale {

inline constexpr const char* APP_NAME = "Lumenvale";  // window title, title of every message box
inline constexpr const char* APP_VERSION = VERSION;  // the build's one version number

// The company's default sync-server base address, prefilled in the wizard.
extern const char* const DEFAULT_SERVER;
// The help web site, opened by the Help menu and Settings.
extern const char* const HELP_URL;
// Reverse-DNS identifier, e.g. "com.lumenvale.desktop" (login item names).
extern const char* const APP_ID;
// True in the shipped executable: the log goes to its file only, and the
// tray agent is always offered.
extern const bool FROZEN;

}  // namespace lumvale
