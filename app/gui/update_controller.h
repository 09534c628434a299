// The window's update feature on the UI thread: it asks UpdateFlow what to
// do and does it on the view's banner, with its own single-shot timers for
// the countdown ticks, the postponement and the check's watchdog. Checks,
// push preparation and reports run on detached threads that come back
// through the view's work queue or post_to_ui; they hold no reference to
// the controller, which goes away with its view.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "app/gui/update_wiring.h"
#include "app/update_flow.h"

namespace lumvale {

class Main;
class SettingsDialog;
class UpdateBanner;

class UpdateController : public QObject {
public:
    UpdateController(Main& view, std::shared_ptr<UpdateActions> actions, UpdateWiring wiring);

    // The view's controller, built on first use with these actions.
    static UpdateController& of(Main& view, const std::shared_ptr<UpdateActions>& actions, const UpdateWiring& wiring);

    // Banner (periodic refresh, countdown, "Later", install button).
    void refresh_banner();
    bool ok_to_force_now() const;
    void start_forced_countdown(std::optional<int> secs = std::nullopt);
    void defer_forced_update();
    void install_update_now();

    // Operator push.
    void watch_update_request();
    void remote_update_now();

    // Settings dialog.
    void dialog_opened(SettingsDialog& dialog);
    void check_updates_now();
    void on_check_phase(const std::string& phase, const std::string& version);
    void finish_check(const std::optional<std::string>& error);
    std::optional<std::string> staged_version() const;

    const UpdateFlow& flow() const { return flow_; }
    UpdateBanner& banner();

private:
    std::optional<StagedInfo> staged() const;
    double now() const;
    int ms(double milliseconds) const;
    void show(const BannerLook& look);
    void run_tick(const TickStep& step, bool push);
    void forced_tick(int remaining);
    void remote_tick(int remaining);
    void remote_after_prep();
    void apply_later();
    void set_status(const UpdateStatusLine& line);
    void set_check_button(bool enabled);
    void watchdog(int seq);

    Main& view_;
    std::shared_ptr<UpdateActions> actions_;
    UpdateWiring wiring_;
    UpdateFlow flow_;
    QTimer* tick_;          // countdown or push tick
    QTimer* defer_timer_;   // the countdown's return after "Later"
    QPointer<SettingsDialog> dialog_;
    std::optional<std::string> dialog_install_;  // the dialog's button installs this version
};

}  // namespace lumvale
