// The "Lumenvale Settings" window: automatic sync, bandwidth caps, transfer
// concurrency, start at login, automatic updates, folder backups and the
// account. Every choice is stored at once: the application configuration is
// reloaded, the one key changed and the file saved (other processes share
// it), and the view's copy of the key follows.
//
// One dialog per main view: it is the view's child, so open_settings finds
// it again and it goes away with the view. Closing destroys it.
//
// UI thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/known_folders.h"
#include "app/login_item.h"
#include "app/settings_model.h"

namespace lumvale {

class Main;
class SettingsDialog;

// What the dialog does outside itself. Every hook has a working default;
// the update hooks do nothing until the update feature gives them.
struct SettingsHooks {
    // The application configuration. Empty: ~/.lumvale-app.json.
    std::filesystem::path conf_path;
    // Start at login: whether the item is installed, and the switch flipped.
    // Defaults: login_item's for this computer and the view's root.
    std::function<bool()> autostart_enabled;
    std::function<login_item::ToggleOutcome(bool on)> toggle_autostart;
    // The special folders of this computer. Default: known_folders::detect().
    std::function<std::vector<known_folders::DetectedFolder>()> detect_folders;
    // The version of a staged build newer than this one, if any. Read when
    // the dialog opens; a failure (throw) leaves the card as it is.
    std::function<std::optional<std::string>()> staged_update_version;
    // "Check for updates now", and "Install v… and reload" once staged.
    std::function<void()> check_updates_now;
    std::function<void(const std::string& version)> install_update_now;
    // "Open Lumenvale Help". Default: HELP_URL in the desktop's browser.
    std::function<void()> open_help;
    // "Sign out": runs after the dialog has closed.
    std::function<void()> sign_out;
    // Shows a message box (title APP_NAME). Default: QMessageBox.
    std::function<void(const std::string& text, bool error)> notify;
    // Called with every newly built dialog (not when an open one is brought
    // back): the update feature fills the status line and reads the button.
    std::function<void(SettingsDialog&)> opened;
    // A folder backup switched on starts a sync this much later.
    int backup_sync_delay_ms = 500;
};

class SettingsDialog : public QDialog {
public:
    SettingsDialog(Main& view, SettingsHooks hooks);

    // The dialog's actions, by the label the control shows.
    void change_interval(const std::string& label);
    void set_bw_limit(const std::string& label, BwDirection direction);
    void set_workers(const std::string& label);
    void toggle_autoupdate(bool on);
    void toggle_autostart(bool on);
    void toggle_backup_folder(const std::string& key, bool on);

    // Controls, for the update feature and tests.
    QAbstractButton* interval_button(const std::string& label) const;
    QComboBox* bw_menu(BwDirection direction) const { return direction == BwDirection::up ? bw_up_ : bw_down_; }
    QComboBox* workers_menu() const { return workers_; }
    QCheckBox* autostart_switch() const { return autostart_; }
    QCheckBox* autoupdate_switch() const { return autoupdate_; }
    QPushButton* check_updates_button() const { return check_updates_; }
    QLabel* update_status() const { return update_status_; }
    QCheckBox* backup_switch(const std::string& key) const;
    QPushButton* help_button() const { return help_; }
    QPushButton* sign_out_button() const { return sign_out_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QWidget* build_content();
    QWidget* card(QWidget* parent, const char* title, const char* text, const char* name);
    void store(const char* key, const nlohmann::json& value);
    void fill_update_card();
    void notify(const std::string& text, bool error);

    Main& view_;
    SettingsHooks hooks_;
    QButtonGroup* intervals_ = nullptr;
    QComboBox* bw_up_ = nullptr;
    QComboBox* bw_down_ = nullptr;
    QComboBox* workers_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* autoupdate_ = nullptr;
    QPushButton* check_updates_ = nullptr;
    QLabel* update_status_ = nullptr;
    std::map<std::string, QCheckBox*> backups_;
    QPushButton* help_ = nullptr;
    QPushButton* sign_out_ = nullptr;
    std::optional<std::string> staged_version_;
};

// Shows the view's settings dialog: the open one brought back to the
// front, else a new one.
SettingsDialog* open_settings(Main& view, SettingsHooks hooks);

}  // namespace lumvale
