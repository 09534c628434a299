/*
 * Drives the banner and the settings dialog from the steps that UpdateFlow returns: each entry
 * point gathers facts such as the staged build and the time, asks the flow, and carries out the
 * answer. The forced countdown and the operator push share run_tick and the one tick_ timer, so
 * starting one path stops or replaces the other's pending tick. Slow work runs on detached threads
 * that hold the shared UpdateActions and post their result back to the UI thread. The staged build
 * is read again at each step, because it may appear or vanish in between.
 */
#include "app/gui/update_controller.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/conf/build_settings.h"
#include "app/conf/home_paths.h"
#include "app/gui/main_view.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/sync_activity.h"
#include "app/gui/ui_post.h"
#include "app/gui/update_banner.h"
#include "app/settings_model.h"
#include "app/time_of_day.h"
#include "diag/log.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

// Both the constructor and of() use this object name; it is how of() recognises an existing
// controller among the view's children.
constexpr const char* CONTROLLER_NAME = "update_controller";

// A report on its own thread: it must never hold up or fail the UI.
void report_in_background(const std::shared_ptr<UpdateActions>& actions, const std::string& status) {
    // An empty callback means there is nothing to report to, so no thread is started.
    if (!actions->report_status) return;
    if (!platform::start_detached_thread([actions, status] {
            try {
                actions->report_status(status);
            } catch (...) {
            }
        })) {
        log.warning("update: no thread for the status report (%s)", status);
    }
}

}  // namespace

// wiring_ has to be initialised before flow_, which reads its settings; the order of the members
// in the class ensures this. Being a child of the view, the controller and its timers are deleted
// with it.
UpdateController::UpdateController(Main& view, std::shared_ptr<UpdateActions> actions, UpdateWiring wiring)
    : QObject(&view),
      view_(view),
      actions_(std::move(actions)),
      wiring_(std::move(wiring)),
      flow_(wiring_.settings),
      tick_(new QTimer(this)),
      defer_timer_(new QTimer(this)) {
    setObjectName(CONTROLLER_NAME);
    // The system clock is not owned here, so the shared pointer gets a deleter that does nothing.
    if (!wiring_.clock) wiring_.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    if (wiring_.app_version.empty()) wiring_.app_version = APP_VERSION;
    if (wiring_.update_req.empty()) wiring_.update_req = home_paths().update_req;
    // Single-shot, because run_tick arms each following tick itself; a repeating timer would go on
    // after the last one.
    tick_->setSingleShot(true);
    defer_timer_->setSingleShot(true);
    connect(defer_timer_, &QTimer::timeout, this, [this] { start_forced_countdown(); });
    banner().set_hooks([this] { install_update_now(); }, [this] { defer_forced_update(); });
}

// Gives one controller per view. When one is found, the actions and wiring passed in are ignored,
// so the first call settles them for the view's lifetime. A new controller is owned by the view,
// not by the caller.
UpdateController& UpdateController::of(Main& view, const std::shared_ptr<UpdateActions>& actions,
                                       const UpdateWiring& wiring) {
    for (QObject* child : view.children()) {
        if (child->objectName() != CONTROLLER_NAME) continue;
        if (auto* controller = dynamic_cast<UpdateController*>(child)) return *controller;
    }
    return *new UpdateController(view, actions, wiring);
}

UpdateBanner& UpdateController::banner() { return view_.update_banner(); }

// A read that throws a standard exception counts as no staged build, so the callers need to handle
// only the empty case.
std::optional<StagedInfo> UpdateController::staged() const {
    if (!actions_->staged) return std::nullopt;
    try {
        return actions_->staged();
    } catch (const std::exception& e) {
        log.warning("update: could not read the staged update (%s)", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> UpdateController::staged_version() const {
    auto s = staged();
    if (!s) return std::nullopt;
    return s->version;
}

double UpdateController::now() const { return wiring_.clock->now(); }

// Scales a delay by timer_scale and never gives less than 1 ms. With a scale of 0.01, 1000 becomes
// 10; with 0.001, 150 would be 0.15 and becomes 1.
int UpdateController::ms(double milliseconds) const {
    const double scaled = milliseconds * wiring_.timer_scale;
    return scaled < 1 ? 1 : static_cast<int>(scaled);
}

void UpdateController::show(const BannerLook& look) {
    UpdateBanner& b = banner();
    // Has to be read before show_look, which makes the banner visible.
    const bool placed = !b.isHidden();
    b.show_look(look);
    if (!placed) {
        // Its width is known only once the layout has run.
        b.forget_wrap();
        // The banner may be deleted before the delay ends, so the pointer is checked again when
        // the timer fires.
        QPointer<UpdateBanner> p(&b);
        QTimer::singleShot(ms(30), this, [p] {
            if (p) p->reflow();
        });
    }
}

// --- banner --------------------------------------------------------------

void UpdateController::refresh_banner() {
    try {
        const std::optional<StagedInfo> s = staged();
        // Hour and transfers are looked at only when a build is staged; without one there is
        // nothing to force.
        const bool force_ok = s && ok_to_force_now();
        const RefreshStep step = flow_.refresh(s, now(), force_ok);
        switch (step.kind) {
            case RefreshStep::leave:
                break;
            case RefreshStep::hide:
                banner().hide_banner();
                break;
            case RefreshStep::start_countdown:
                start_forced_countdown();
                break;
            case RefreshStep::show:
                show(step.look);
                break;
        }
    } catch (const std::exception& e) {
        log.warning("update: banner refresh failed (%s)", e.what());
    }
}

// Gathers the local hour and whether a transfer is running, and leaves the decision to the flow.
// The transfer_active action takes precedence over the view's own transfer card; if neither
// exists, no transfer is assumed.
bool UpdateController::ok_to_force_now() const {
    bool transfer = false;
    if (actions_->transfer_active) {
        transfer = actions_->transfer_active();
    } else if (auto* side = dynamic_cast<SyncActivity*>(&view_.side())) {
        transfer = side->transfer_card().active();
    }
    const int hour = local_time_of_day(static_cast<std::time_t>(now())).hour;
    return flow_.ok_to_force(hour, transfer);
}

// The first tick runs at once with the full number of seconds, and later ones come from tick_. An
// empty answer from the flow leaves the banner and the timers untouched.
void UpdateController::start_forced_countdown(std::optional<int> secs) {
    const std::optional<CountdownStart> start = flow_.start_countdown(staged(), now(), secs);
    if (!start) return;
    show(start->look);
    log.warning("%s", start->log_line);
    forced_tick(start->secs);
}

void UpdateController::forced_tick(int remaining) { run_tick(flow_.forced_tick(staged().has_value(), remaining), false); }

void UpdateController::remote_tick(int remaining) { run_tick(flow_.push_tick(staged().has_value(), remaining), true); }

// Carries out one tick for either kind of countdown. `push` only chooses which tick method
// follows, and so which rule of the flow judges the next second.
void UpdateController::run_tick(const TickStep& step, bool push) {
    switch (step.kind) {
        case TickStep::release:
            // The banner stays as it is; the next refresh takes it away.
            break;
        case TickStep::apply:
            show(step.look);
            // Paints now instead of waiting for the event loop, so the last look is on screen
            // before the update is applied.
            banner().repaint();
            apply_later();
            break;
        case TickStep::next: {
            show(step.look);
            const int next = step.next_remaining;
            // connect() adds a slot and does not replace the old one. Without this, the second
            // timeout would also run the first tick's lambda with its outdated number.
            QObject::disconnect(tick_, &QTimer::timeout, nullptr, nullptr);
            connect(tick_, &QTimer::timeout, this, [this, next, push] {
                if (push) {
                    remote_tick(next);
                } else {
                    forced_tick(next);
                }
            });
            tick_->start(ms(1000));
            break;
        }
    }
}

// Stops the running tick before showing the postponed look, since a tick still pending would
// overwrite it and carry the countdown on. When the flow answers nothing, the click has no effect.
void UpdateController::defer_forced_update() {
    const std::optional<DeferStep> step = flow_.defer(now());
    if (!step) return;
    tick_->stop();
    defer_timer_->stop();
    show(step->look);
    log.warning("%s", step->log_line);
    // Comes back whatever the hour or the transfers: the user asked for an hour.
    defer_timer_->start(ms(flow_.settings().defer_secs * 1000.0));
}

void UpdateController::install_update_now() {
    // A countdown or push tick still pending could otherwise reach its own apply step and apply
    // the update a second time.
    tick_->stop();
    show(flow_.install_now());
    banner().repaint();
    apply_later();
}

// The short delay returns control to the event loop before apply() runs on the UI thread. The
// lambda keeps its own share of the actions, and the timer is dropped if the controller is deleted
// first. An absent apply() and one that returns false are logged alike.
void UpdateController::apply_later() {
    auto actions = actions_;
    QTimer::singleShot(ms(150), this, [actions] {
        try {
            if (actions->apply && actions->apply()) return;
            log.warning("update: the staged update was not applied");
        } catch (const std::exception& e) {
            log.warning("update: applying failed (%s)", e.what());
        }
    });
}

// --- operator push ---------------------------------------------------------

void UpdateController::watch_update_request() {
    try {
        std::error_code ec;
        // With the error code given, a path that cannot be examined counts as absent instead of
        // throwing.
        if (!std::filesystem::exists(wiring_.update_req, ec)) return;
        // Removed before the push starts, so that one request file is not seen again by the next
        // poll.
        std::filesystem::remove(wiring_.update_req, ec);  // a failed delete is ignored
        log.info("update: push signal file seen — starting");
        remote_update_now();
    } catch (const std::exception& e) {
        log.warning("update: watching the request file failed (%s)", e.what());
    }
}

// Starts a push unless the flow refuses it. The preparation runs on a thread and ends in
// remote_after_prep on the UI thread, which is where the countdown begins.
void UpdateController::remote_update_now() {
    if (!flow_.begin_push()) return;
    auto actions = actions_;
    if (actions->send_report && !platform::start_detached_thread([actions] {
            try {
                actions->send_report("update");
            } catch (...) {
            }
        })) {
        log.warning("update: no thread for the push's diagnostics report");
    }
    // Read here on the UI thread and handed over as a plain value; a build that is already staged
    // needs no download.
    const bool had_stage = staged().has_value();
    // The thread only carries this pointer along. It is tested and used inside the posted
    // function, on the same thread that deletes the controller.
    QPointer<UpdateController> self(this);
    const bool started = platform::start_detached_thread([actions, had_stage, self] {
        if (!had_stage) {
            try {
                if (actions->report_status) actions->report_status("downloading");
            } catch (...) {
            }
            try {
                if (actions->check_for_push) {
                    actions->check_for_push();
                } else if (actions->check_now) {
                    // Without check_for_push the ordinary check serves instead; its phases go to
                    // an empty callback, as a push does not write to the dialog's status line.
                    actions->check_now([](const std::string&, const std::string&) {});
                }
            } catch (const std::exception& e) {
                log.warning("update: push prep failed: %s", e.what());
            }
        }
        // Posted after a logged failure too, because remote_after_prep judges by what is staged
        // and not by how the check ended.
        post_to_ui([self] {
            if (self) self->remote_after_prep();
        });
    });
    if (!started) {
        log.warning("update: no thread for the push's preparation");
        // No posted result will come, so the flow has to be told here that the push it began is
        // over.
        flow_.push_dropped();
    }
}

void UpdateController::remote_after_prep() {
    const PushPrep prep = flow_.after_push_prep(staged().has_value());
    report_in_background(actions_, prep.report);
    if (!prep.install) {
        log.info("%s", prep.log_line);
        return;
    }
    // A forced countdown may be running on the same timer; it gives way to the push's countdown.
    tick_->stop();
    show(prep.look);
    remote_tick(prep.secs);
}

// --- Settings dialog -----------------------------------------------------

void UpdateController::dialog_opened(SettingsDialog& dialog) {
    // A guarded pointer that becomes null once the dialog is deleted. The remembered version is
    // cleared because a new dialog's button has not been turned into an install button by
    // finish_check.
    dialog_ = &dialog;
    dialog_install_.reset();
}

void UpdateController::set_status(const UpdateStatusLine& line) {
    if (!dialog_ || !dialog_->update_status()) return;
    QLabel* label = dialog_->update_status();
    label->setText(QString::fromStdString(line.text));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(QString::fromStdString(line.colour)));
}

void UpdateController::set_check_button(bool enabled) {
    if (dialog_ && dialog_->check_updates_button()) dialog_->check_updates_button()->setEnabled(enabled);
}

// The dialog's one button has two roles: once finish_check has stored a version, a click installs
// instead of checking. Otherwise the button stays disabled until the check finishes or the
// watchdog gives up waiting.
void UpdateController::check_updates_now() {
    if (dialog_install_) {
        install_update_now();
        return;
    }
    set_check_button(false);
    const CheckStart start = flow_.begin_check(wiring_.frozen.value_or(FROZEN), staged().has_value());
    switch (start.kind) {
        case CheckStart::from_source:
            set_status(start.status);
            set_check_button(true);
            return;
        case CheckStart::finish_now:
            finish_check(std::nullopt);
            return;
        case CheckStart::run:
            break;
    }
    set_status(start.status);
    // Copies for the thread, which must not touch the controller: `post` carries its results to
    // the view's queue.
    auto actions = actions_;
    auto post = view_.poster();
    const bool started = platform::start_detached_thread([actions, post] {
        std::optional<std::string> error;
        try {
            if (!actions->check_now) throw std::runtime_error("no update check in this build");
            actions->check_now([post](const std::string& phase, const std::string& version) {
                post("update_check_phase", nlohmann::json::array({phase, version}));
            });
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown failure";
        }
        // A null payload means the check ran without error, and a string carries the error text.
        // This is sent even when the check throws, so that the button is enabled again.
        post("update_check_done", error ? nlohmann::json(*error) : nlohmann::json(nullptr));
    });
    if (!started) {
        finish_check(std::string("no thread for the check"));
        return;
    }
    // The number identifies this check, so the flow can tell whether a late watchdog still
    // concerns the current one. At a scale of 1 it fires after 25 seconds; it does not stop the
    // checking thread.
    const int seq = start.seq;
    QTimer::singleShot(ms(25'000), this, [this, seq] { watchdog(seq); });
}

void UpdateController::on_check_phase(const std::string& phase, const std::string& version) {
    if (auto line = flow_.check_phase(phase, version)) set_status(*line);
}

void UpdateController::watchdog(int seq) {
    const std::optional<UpdateStatusLine> line = flow_.check_watchdog(seq);
    if (!line) return;
    set_check_button(true);
    set_status(*line);
}

// Common end for a completed check, a failed one, a thread that did not start, and a check that
// had no need to run. The staged version is read here, after the work, so a build fetched
// meanwhile is noticed.
void UpdateController::finish_check(const std::optional<std::string>& error) {
    if (error) log.warning("update: check failed to run (%s)", *error);
    const CheckFinish finish = flow_.finish_check(error, staged_version(), wiring_.app_version);
    set_check_button(true);
    if (!finish.keep_status) set_status(finish.status);
    if (!finish.install_version) return;
    // From here on, a click on the dialog's button goes to install_update_now.
    dialog_install_ = finish.install_version;
    if (dialog_ && dialog_->check_updates_button())
        dialog_->check_updates_button()->setText(QString::fromStdString(install_update_label(*finish.install_version)));
    refresh_banner();
}

}  // namespace lumvale
