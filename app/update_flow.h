// The window's update feature as decisions, without widgets or timers:
// what the banner shows on each periodic refresh, the forced-install
// countdown with "Later", the operator's push with its ten-second notice,
// and the Settings dialog's "Check for updates now". The Qt side
// (app/gui/update_controller) asks it at each step and does what the
// answer says: show a look, arm a one-second tick, apply.
//
// Not thread-safe: the UI thread owns it.
#pragma once

#include <optional>
#include <string>

#include "app/update_actions.h"
#include "app/update_texts.h"

namespace lumvale {

enum class BannerStyle { calm, warning };

// Everything the banner shows.
struct BannerLook {
    BannerStyle style = BannerStyle::calm;
    std::string message;
    bool later_visible = false;
    bool install_visible = true;
    std::string install_label;
    bool install_enabled = true;
};

struct RefreshStep {
    enum Kind { leave, hide, start_countdown, show } kind = leave;
    BannerLook look;  // for show
};

struct CountdownStart {
    BannerLook look;
    int secs = 0;          // first tick
    std::string log_line;  // WARNING
};

struct TickStep {
    enum Kind { release, apply, next } kind = release;
    BannerLook look;         // for apply and next
    int next_remaining = 0;  // for next, one second later
};

struct DeferStep {
    BannerLook look;
    std::string log_line;  // WARNING
};

struct PushPrep {
    bool install = false;  // false: nothing newer; the push ends
    std::string report;    // status to tell the server
    std::string log_line;  // INFO, only when nothing is installed
    BannerLook look;       // for install
    int secs = 10;
};

struct CheckStart {
    enum Kind { from_source, finish_now, run } kind = run;
    UpdateStatusLine status;  // for from_source and run
    int seq = 0;              // for run: the watchdog's number
};

struct CheckFinish {
    bool keep_status = false;  // the "busy" line stays
    UpdateStatusLine status;
    std::optional<std::string> install_version;  // the button becomes "Install v… and reload"
};

class UpdateFlow {
public:
    explicit UpdateFlow(UpdatePolicy settings = {}) : settings_(settings) {}

    const UpdatePolicy& settings() const { return settings_; }

    // Forcing is allowed at this local hour unless a transfer is in flight.
    bool ok_to_force(int local_hour, bool transfer_active) const;

    // The periodic refresh.
    RefreshStep refresh(const std::optional<StagedInfo>& staged, double now, bool ok_to_force) const;

    // The forced countdown; none when one owns the banner already or nothing
    // valid is staged. `secs` defaults to the configured countdown.
    std::optional<CountdownStart> start_countdown(const std::optional<StagedInfo>& staged, double now,
                                                  std::optional<int> secs = std::nullopt);
    TickStep forced_tick(bool staged_valid, int remaining);
    // "Later"; none when it is not offered. The countdown releases the banner
    // and comes back after settings().defer_secs.
    std::optional<DeferStep> defer(double now);
    // The install button: the banner as it shows while the build is applied.
    BannerLook install_now();

    // The operator's push: false while one is being handled.
    bool begin_push();
    PushPrep after_push_prep(bool staged_valid);
    TickStep push_tick(bool staged_valid, int remaining);
    // The push could not be handed to the UI thread.
    void push_dropped() { push_busy_ = false; }

    // "Check for updates now".
    CheckStart begin_check(bool frozen, bool staged_newer);
    std::optional<UpdateStatusLine> check_phase(const std::string& phase, const std::string& version);
    // The watchdog of check `seq`: a line when it cuts the check off.
    std::optional<UpdateStatusLine> check_watchdog(int seq);
    CheckFinish finish_check(const std::optional<std::string>& error,
                             const std::optional<std::string>& staged_version, const std::string& app_version);

    bool countdown_owns_banner() const { return deadline_active_; }
    bool later_offered() const { return allow_defer_; }
    double deferred_until() const { return deferred_until_; }
    bool push_busy() const { return push_busy_; }
    bool check_active() const { return check_active_; }
    const BannerLook& look() const { return look_; }

private:
    double age(const StagedInfo& staged, double now) const;
    BannerLook shown(BannerLook look);

    UpdatePolicy settings_;
    BannerLook look_;
    bool deadline_active_ = false;  // a countdown or push owns the banner
    double deferred_until_ = 0;
    bool allow_defer_ = true;
    bool push_busy_ = false;
    int check_seq_ = 0;
    bool check_active_ = false;
    bool check_phase_seen_ = false;  // downloading or verifying reached
    bool check_busy_ = false;        // the "busy" line is showing
};

}  // namespace lumvale
