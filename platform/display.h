// Whether this process has a screen: for the GUI toolkit to start at all,
// and for a person to see what it shows.
#pragma once

#include <map>
#include <string>

namespace lumvale::platform {

// The environment variables that decide it on Linux.
using DisplayEnv = std::map<std::string, std::string>;
DisplayEnv current_display_env();  // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY

// The GUI toolkit can open its windows: a platform is forced through
// QT_QPA_PLATFORM (even an invisible one), or an X11 or Wayland display is
// named. Always true on macOS and Windows.
bool gui_platform_available(const DisplayEnv& env = current_display_env());

// A window would reach a person's screen: like gui_platform_available, but
// the invisible platforms ("offscreen", "minimal") count as no display, and
// "xcb" or "wayland" only with their display named. Always true on macOS and
// Windows.
bool has_display(const DisplayEnv& env = current_display_env());

}  // namespace lumvale::platform
