/*
 * Shows the agent's state as a system tray icon with a menu, and sends clicks back to the agent.
 * Looks, menu refreshes and the stop request are posted to the UI thread with a QPointer, so a
 * view deleted in the meantime is not touched. The menu is remade from agent_.menu_state(), and
 * actions_ maps item ids to the current actions. Clicks on items and on the icon go through
 * trigger, which picks the agent call by id. The agent is held by reference and must outlive the
 * view.
 */
#include "app/gui/tray_icon_view.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/conf/build_settings.h"
#include "app/gui/ui_post.h"
#include "diag/log.h"

namespace lumvale {

TrayIconView::TrayIconView(TrayAgent& agent, const std::map<std::string, QImage>& icons, QObject* parent)
    : QObject(parent), agent_(agent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
    // Trays show icons at 16-48 px (twice that on high-density screens):
    // the 512-px drawings are kept at TRAY_ICON_PX, a quarter of the memory
    // of an idle agent otherwise.
    for (const auto& [key, image] : icons) {
        // Only wider images are shrunk: 512 x 512 becomes 128 x 128, while a 64-pixel image stays
        // as it is instead of being enlarged.
        const QImage kept = image.width() > TRAY_ICON_PX
                                ? image.scaled(TRAY_ICON_PX, TRAY_ICON_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                : image;
        icons_[key] = QIcon(QPixmap::fromImage(kept));
    }
    icon_->setObjectName("lumvale");
    icon_->setIcon(icons_[ICON_IDLE]);
    icon_->setToolTip(APP_NAME);
    shown_key_ = ICON_IDLE;
    // Rebuilt as it opens: the texts follow the agent's state of the moment.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { rebuild_menu(); });
    // setContextMenu does not take ownership, so menu_ stays with this object.
    icon_->setContextMenu(menu_.get());
    // A click on the icon runs the default item where the platform has one.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) trigger(MENU_OPEN_FOLDER);
    });
    // Fills the menu now, so that action() finds items before the first opening.
    rebuild_menu();
}

// Defined here because destroying the unique_ptr needs the full QMenu type, which the header only
// forward-declares.
TrayIconView::~TrayIconView() = default;

void TrayIconView::show_icon() { icon_->show(); }

// A key without an image keeps the previous icon, while the tooltip and shown_key_ still follow
// the look.
void TrayIconView::apply_look(const TrayLook& look) {
    auto it = icons_.find(look.key);
    if (it != icons_.end()) icon_->setIcon(it->second);
    icon_->setToolTip(QString::fromStdString(look.title));
    shown_key_ = look.key;
}

void TrayIconView::show_look(const TrayLook& look) {
    QPointer<TrayIconView> self(this);
    post_to_ui([self, look] {
        if (self) self->apply_look(look);
    });
}

void TrayIconView::refresh_menu() {
    QPointer<TrayIconView> self(this);
    post_to_ui([self] {
        // An open menu is rebuilt when it next opens; clearing it now would close it.
        if (self && !self->menu_->isVisible()) self->rebuild_menu();
    });
}

void TrayIconView::stop() {
    QPointer<TrayIconView> self(this);
    post_to_ui([self] {
        if (self) self->icon_->hide();
        // Runs even when the view is gone; only hiding the icon depends on it.
        QApplication::quit();
    });
}

void TrayIconView::rebuild_menu() {
    try {
        // Computed before anything is cleared: if this throws, the old menu and its actions stay
        // usable.
        const std::vector<TrayMenuItem> items = tray_menu_items(agent_.menu_state());
        menu_->clear();
        actions_.clear();
        for (const TrayMenuItem& item : items) {
            if (item.separator()) {
                menu_->addSeparator();
                continue;
            }
            QAction* a = nullptr;
            if (!item.submenu.empty()) {
                QMenu* sub = menu_->addMenu(QString::fromStdString(item.text));
                a = sub->menuAction();
                auto* group = new QActionGroup(sub);
                group->setExclusive(true);
                for (const TrayMenuItem& choice : item.submenu) {
                    QAction* c = sub->addAction(QString::fromStdString(choice.text));
                    c->setCheckable(choice.checkable);
                    c->setChecked(choice.checked);
                    group->addAction(c);
                    const std::string id = choice.id;
                    connect(c, &QAction::triggered, this, [this, id] { trigger(id); });
                    actions_[choice.id] = c;
                }
            } else {
                a = menu_->addAction(QString::fromStdString(item.text));
                // Copied into the lambda, as `items` and its strings are gone by the time a click
                // arrives.
                const std::string id = item.id;
                connect(a, &QAction::triggered, this, [this, id] { trigger(id); });
            }
            a->setEnabled(item.enabled);
            if (item.is_default) menu_->setDefaultAction(a);
            actions_[item.id] = a;
        }
    } catch (const std::exception& e) {
        log.warning("tray: could not rebuild the menu: %s", e.what());
    }
}

// Gives null for an unknown id or an action deleted since. Look the action up again after a
// rebuild, which replaces it.
QAction* TrayIconView::action(const std::string& id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second.data();
}

// Exceptions stop here because Qt does not support letting them leave a slot. An id that matches
// no branch does nothing.
void TrayIconView::trigger(const std::string& id) {
    try {
        if (id == MENU_INSTALL) {
            agent_.act_install_update();
        } else if (id == MENU_SYNC_NOW) {
            agent_.act_sync_now();
        } else if (id == MENU_OPEN_FOLDER) {
            agent_.act_open_folder();
        } else if (id == MENU_OPEN_APP) {
            agent_.act_open_app();
        } else if (id == MENU_OPEN_PORTAL) {
            agent_.act_open_portal();
        } else if (id == MENU_SEND_DIAGNOSTICS) {
            agent_.act_send_diagnostics();
        } else if (id == MENU_PAUSE) {
            agent_.act_toggle_pause();
        } else if (id == MENU_QUIT) {
            agent_.act_quit();
        } else if (id.rfind("up:", 0) == 0 || id.rfind("down:", 0) == 0) {
            // For "up:1221" the colon is at 2, so the agent gets 1221 and "up". If the tail does
            // not start with a number, stoll throws and the failure is logged.
            const auto colon = id.find(':');
            agent_._set_bw(std::stoll(id.substr(colon + 1)), id.substr(0, colon));
        }
    } catch (const std::exception& e) {
        log.warning("tray: menu action %s failed: %s", id, e.what());
    }
}

}  // namespace lumvale
