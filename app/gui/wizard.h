// The setup wizard: the one page the window shows while this computer is
// not linked. The user gives the server, their account, a name for this
// computer and the place of the sync root; "Link this computer" links it on
// a background thread and hands the server's ping answer to the completion
// callback, whose caller replaces the wizard with the main view.
//
// The rules live in app/wizard_form.h and the link itself in
// app/device_link.h; this class only lays out the form and moves work
// between threads. UI thread only. The linking thread reports through the
// wizard's own queue, which a timer looks at while a link runs; discovery
// reports through post_to_ui. Neither thread touches a widget, and both may
// outlive the wizard safely.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/conf/build_settings.h"
#include "app/device_link.h"
#include "app/wizard_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace lumvale {

class WorkQueue;

// Everything the wizard takes from outside; each default is the product's.
struct WizardOptions {
    std::string default_server = DEFAULT_SERVER;
    // This user's home folder: the default location and "~" in LOCATION.
    // Empty: the real one.
    std::filesystem::path home;
    // The application configuration the link writes. Empty: the one in `home`.
    std::filesystem::path app_conf;
    // The stable machine id; called on the linking thread. Default: the id
    // file in `home`.
    std::function<std::string()> machine_id;
    // The computer's host name. Default: the system's.
    std::function<std::string()> host_name;
    // Asks for a folder; "" when cancelled. Default: the platform's folder
    // chooser titled "Where should your Lumenvale folder live?".
    std::function<QString(QWidget* parent)> choose_folder;
    // Links this computer; runs on the linking thread and throws on failure
    // with the text to show. Default: link_computer.
    std::function<nlohmann::json(const LinkForm&, const LinkOptions&)> link;
    // The default server's canonical address or ""; runs on the discovery
    // thread. Default: discover_canonical.
    std::function<std::string(const std::string& default_server)> discover;
    // How often the queue is looked at while a link runs.
    int poll_interval_ms = 150;
};

class Wizard : public QWidget {
public:
    // Starts server discovery at once. `on_linked` is called once, on the
    // UI thread, with the ping answer of the newly linked computer; it may
    // delete the wizard.
    Wizard(std::function<void(const nlohmann::json& info)> on_linked, QWidget* parent = nullptr,
           WizardOptions options = {});
    ~Wizard() override;

    // The whole card with its surroundings, unscrolled: what the window
    // needs to show the form without a scroll bar.
    QSize sizeHint() const override;

    // What a click on "Link this computer" does.
    void link();
    // What a click on "Choose…" does.
    void choose_location();

    // True while a link runs (the button is disabled meanwhile).
    bool linking() const { return linking_; }
    // True once discovery has ended, whether or not it changed SERVER.
    bool discovery_done() const { return discovery_done_; }

private:
    void build();
    void start_discovery();
    void on_discovered(const std::string& canonical);
    void poll_queue();
    void show_status(const std::string& text, const char* colour);

    std::function<void(const nlohmann::json&)> on_linked_;
    WizardOptions options_;
    std::shared_ptr<WorkQueue> queue_;
    QTimer* poll_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* otp_ = nullptr;
    QLineEdit* computer_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* link_button_ = nullptr;
    QLabel* status_ = nullptr;
    bool linking_ = false;
    bool linked_ = false;
    bool discovery_done_ = false;
};

}  // namespace lumvale
