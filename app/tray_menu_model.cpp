/*
 * Turns a TrayMenuState into the list of items the tray menu shows, top to bottom, and keeps no
 * state of its own between calls. Helpers word the texts that depend on current values, and the
 * two bandwidth items carry their choices as submenus from _bw_menu().
 */
#include "app/tray_menu_model.h"

#include "app/choices.h"
#include "app/tray_texts.h"

namespace lumvale {

namespace {

TrayMenuItem item(const char* id, std::string text, bool enabled = true) {
    TrayMenuItem i;
    i.id = id;
    i.text = std::move(text);
    i.enabled = enabled;
    return i;
}

TrayMenuItem separator() { return TrayMenuItem{}; }

}  // namespace

// A choice of 610 for "up" gets the id "up:610", so the submenus of the two directions do not
// share ids. A current value that matches no choice leaves every entry unchecked.
std::vector<TrayMenuItem> _bw_menu(const std::string& direction, long long current) {
    std::vector<TrayMenuItem> out;
    for (const Choice& c : BW_LIMIT_CHOICES) {
        TrayMenuItem i;
        i.id = direction + ":" + std::to_string(c.value);
        i.text = c.label;
        i.checkable = true;
        i.checked = c.value == current;
        i.value = c.value;
        out.push_back(std::move(i));
    }
    return out;
}

std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& s) {
    std::vector<TrayMenuItem> m;
    m.push_back(item(MENU_STATUS, s.last_result, false));
    m.push_back(separator());
    // Present only with a staged version, and it moves the later items down: MENU_SYNC_NOW is at
    // index 2 without it and 3 with it, so find items by id, not by position.
    if (s.staged_version) m.push_back(item(MENU_INSTALL, install_item_text(*s.staged_version)));
    m.push_back(item(MENU_SYNC_NOW, ITEM_SYNC_NOW));
    TrayMenuItem open_folder = item(MENU_OPEN_FOLDER, ITEM_OPEN_FOLDER);
    open_folder.is_default = true;
    m.push_back(open_folder);
    m.push_back(item(MENU_OPEN_APP, ITEM_OPEN_APP));
    m.push_back(item(MENU_OPEN_PORTAL, ITEM_OPEN_PORTAL));
    TrayMenuItem up = item(MENU_BW_UP, bw_item_text("up", s.bw_up));
    up.submenu = _bw_menu("up", s.bw_up);
    m.push_back(up);
    TrayMenuItem down = item(MENU_BW_DOWN, bw_item_text("down", s.bw_down));
    down.submenu = _bw_menu("down", s.bw_down);
    m.push_back(down);
    m.push_back(item(MENU_SEND_DIAGNOSTICS, ITEM_SEND_DIAGNOSTICS));
    m.push_back(separator());
    m.push_back(item(MENU_PAUSE, pause_item_text(s.paused)));
    m.push_back(separator());
    m.push_back(item(MENU_QUIT, ITEM_QUIT));
    m.push_back(separator());
    m.push_back(item(MENU_INTERNET, internet_item_text(s.internet_ok), false));
    m.push_back(item(MENU_SERVER, server_item_text(s.server_ok), false));
    m.push_back(item(MENU_VERSION, version_item_text(), false));
    return m;
}

}  // namespace lumvale
