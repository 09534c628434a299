// The tray menu as data: every item top to bottom with its text of the
// moment, whether it is enabled, checked or the default, and its submenu.
// The Qt side turns it into a QMenu each time the menu is rebuilt or opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumvale {

// What the menu shows of the agent's state.
struct TrayMenuState {
    std::string last_result;
    std::optional<std::string> staged_version;  // a build waits to be installed
    bool paused = false;
    bool internet_ok = false;
    bool server_ok = false;
    long long bw_up = 0;    // KiB/s, 0 = unlimited
    long long bw_down = 0;
};

struct TrayMenuItem {
    std::string id;  // "" for a separator
    std::string text;
    bool enabled = true;
    bool is_default = false;
    bool checkable = false;  // a radio item
    bool checked = false;
    long long value = 0;     // the cap of a bandwidth radio item
    std::vector<TrayMenuItem> submenu;

    bool separator() const { return id.empty(); }
};

// Ids of the items that do something.
inline constexpr const char* MENU_STATUS = "status";
inline constexpr const char* MENU_INSTALL = "install_update";
inline constexpr const char* MENU_SYNC_NOW = "sync_now";
inline constexpr const char* MENU_OPEN_FOLDER = "open_folder";
inline constexpr const char* MENU_OPEN_APP = "open_app";
inline constexpr const char* MENU_OPEN_PORTAL = "open_portal";
inline constexpr const char* MENU_BW_UP = "bw_up";
inline constexpr const char* MENU_BW_DOWN = "bw_down";
inline constexpr const char* MENU_SEND_DIAGNOSTICS = "send_diagnostics";
inline constexpr const char* MENU_PAUSE = "pause";
inline constexpr const char* MENU_QUIT = "quit";
inline constexpr const char* MENU_INTERNET = "internet";
inline constexpr const char* MENU_SERVER = "server";
inline constexpr const char* MENU_VERSION = "version";

// `_bw_menu`: one radio item per bandwidth choice, id "<direction>:<value>",
// the one equal to `current` checked.
std::vector<TrayMenuItem> _bw_menu(const std::string& direction, long long current);

std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& state);

}  // namespace lumvale
