/*
 * Decides from environment variables whether a window can be opened and whether a person would see
 * it. current_display_env() copies the variables into a map, and both questions are answered from
 * that map alone, so a caller can ask about any environment. On Windows and macOS both answers are
 * fixed.
 */
#include "platform/display.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace lumvale::platform {

namespace {

// Only X11 and Wayland sessions can lack a display: Windows and macOS
// always have one, and read none of this.
#if !defined(_WIN32) && !defined(__APPLE__)
std::string get(const DisplayEnv& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
}

// "wayland;xcb" -> {"wayland", "xcb"}; options after ":" dropped.
std::vector<std::string> forced_platforms(const DisplayEnv& env) {
    std::vector<std::string> out;
    std::stringstream list(get(env, "QT_QPA_PLATFORM"));
    std::string item;
    while (std::getline(list, item, ';')) {
        // Without a ":" find() gives npos and the whole item is kept; "xcb:dpi=96" becomes "xcb".
        item = item.substr(0, item.find(':'));
        if (!item.empty()) out.push_back(item);
    }
    return out;
}
#endif

}  // namespace

DisplayEnv current_display_env() {
    DisplayEnv env;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        // An unset variable stays out of the map; get() then reads it as empty.
        if (v) env[name] = v;
    }
    return env;
}

bool gui_platform_available([[maybe_unused]] const DisplayEnv& env) {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    if (!forced_platforms(env).empty()) return true;
    return !get(env, "DISPLAY").empty() || !get(env, "WAYLAND_DISPLAY").empty();
#endif
}

bool has_display([[maybe_unused]] const DisplayEnv& env) {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    bool x11 = !get(env, "DISPLAY").empty();
    bool wayland = !get(env, "WAYLAND_DISPLAY").empty();
    auto forced = forced_platforms(env);
    if (forced.empty()) return x11 || wayland;
    // One visible entry is enough: "wayland;xcb" with only DISPLAY set passes over wayland and
    // succeeds at xcb.
    for (const auto& p : forced) {
        if (p == "offscreen" || p == "minimal") continue;
        if (p == "xcb") {
            if (x11) return true;
            continue;
        }
        if (p.rfind("wayland", 0) == 0) {
            if (wayland) return true;
            continue;
        }
        return true;  // framebuffer and remote platforms show their windows somewhere
    }
    return false;
#endif
}

}  // namespace lumvale::platform
