// The tray agent on a QSystemTrayIcon: its looks (icon and tooltip), its
// menu rebuilt from the agent's state each time it is opened or the state
// changes, and the menu's actions routed to the agent.
//
// Lives on the UI thread; the TrayView calls (from the agent's threads)
// hand their work to it through post_to_ui.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <string>

#include "app/tray_agent.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace lumvale {

// The largest size at which the icons are kept.
inline constexpr int TRAY_ICON_PX = 128;

class TrayIconView : public QObject, public TrayView {
public:
    TrayIconView(TrayAgent& agent, const std::map<std::string, QImage>& icons, QObject* parent = nullptr);
    ~TrayIconView() override;

    // Shows the icon (name "lumvale", the "idle" image, title APP_NAME).
    void show_icon();

    void show_look(const TrayLook& look) override;
    void refresh_menu() override;
    void stop() override;

    // UI thread: the menu as the agent's state has it now.
    void rebuild_menu();
    // Runs the action of a menu item id (what a click on it does).
    void trigger(const std::string& id);

    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_.get(); }
    // The action of an item id in the current menu (submenu items too).
    QAction* action(const std::string& id) const;
    const std::string& shown_key() const { return shown_key_; }

private:
    void apply_look(const TrayLook& look);

    TrayAgent& agent_;
    std::map<std::string, QIcon> icons_;
    QSystemTrayIcon* icon_;
    std::unique_ptr<QMenu> menu_;
    std::map<std::string, QPointer<QAction>> actions_;
    std::string shown_key_;
};

}  // namespace lumvale
