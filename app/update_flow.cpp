/*
 * Decides what the update banner and the update check show next, and returns each decision as a
 * step for the caller to carry out; it starts no timer and installs nothing itself. A forced or
 * push countdown begins with a start call, and the caller then feeds each next_remaining back into
 * the matching tick until it says apply. While deadline_active_ is set, refresh leaves the banner
 * to the countdown. Ticks change the last look passed through shown, so that look carries over
 * from second to second.
 */
#include "app/update_flow.h"

#include <fmt/printf.h>

#include "app/main_view_texts.h"
#include "app/palette.h"

namespace lumvale {

namespace {

BannerLook calm(const std::string& message) {
    BannerLook look;
    look.style = BannerStyle::calm;
    look.message = message;
    look.install_label = UPDATE_INSTALL_LABEL;
    return look;
}

}  // namespace

bool UpdateFlow::ok_to_force(int local_hour, bool transfer_active) const {
    return in_force_window(local_hour, settings_.window_start, settings_.window_end) && !transfer_active;
}

double UpdateFlow::age(const StagedInfo& staged, double now) const {
    // A build without a staging time has age 0, so with a positive force_after_secs it never
    // becomes past its deadline.
    return staged.staged_at ? now - *staged.staged_at : 0.0;
}

// Remembers the look as the base for the next tick or install_now.
BannerLook UpdateFlow::shown(BannerLook look) {
    look_ = look;
    return look;
}

RefreshStep UpdateFlow::refresh(const std::optional<StagedInfo>& staged, double now, bool ok_to_force) const {
    RefreshStep step;
    // Comes before the staged check: if the build vanishes during a countdown, the tick ends it,
    // not refresh.
    if (deadline_active_) return step;
    if (!staged) {
        step.kind = RefreshStep::hide;
        return step;
    }
    const bool past_deadline = age(*staged, now) >= settings_.force_after_secs;
    const bool postponed = now < deferred_until_;
    // All three must hold. With the default 86400, a build staged 90000 seconds ago during a
    // transfer only gets the past-deadline message, and the countdown waits for a later refresh.
    if (past_deadline && !postponed && ok_to_force) {
        step.kind = RefreshStep::start_countdown;
        return step;
    }
    step.kind = RefreshStep::show;
    // Postponed wins over past the deadline, so the user's choice stays visible until it runs out.
    const ReadyKind kind = postponed ? ReadyKind::postponed : past_deadline ? ReadyKind::past_deadline : ReadyKind::ready;
    step.look = calm(ready_message(kind, staged->version));
    return step;
}

std::optional<CountdownStart> UpdateFlow::start_countdown(const std::optional<StagedInfo>& staged, double now,
                                                          std::optional<int> secs) {
    if (deadline_active_ || !staged) return std::nullopt;
    // With both settings at 86400, "Later" is offered up to an age of 172799 seconds and withdrawn
    // from 172800, two days after staging.
    allow_defer_ = age(*staged, now) < settings_.force_after_secs + settings_.no_defer_after_secs;
    deadline_active_ = true;
    CountdownStart start;
    start.secs = secs.value_or(settings_.countdown_secs);
    BannerLook look;
    look.style = BannerStyle::warning;
    look.later_visible = allow_defer_;
    look.install_label = UPDATE_INSTALL_NOW_LABEL;
    look.message = forced_countdown_message(start.secs, allow_defer_);
    start.look = shown(look);
    start.log_line = fmt::sprintf(
        "update: staged past deadline with app running — starting %ds forced-install countdown (Later %s)", start.secs,
        allow_defer_ ? "offered" : "withdrawn");
    return start;
}

TickStep UpdateFlow::forced_tick(bool staged_valid, int remaining) {
    TickStep step;
    if (!staged_valid) {
        // The build is gone, so the countdown ends and refresh takes over the banner again.
        deadline_active_ = false;
        return step;
    }
    BannerLook look = look_;
    // deadline_active_ stays set here, so a refresh during the install does not replace this text.
    if (remaining <= 0) {
        step.kind = TickStep::apply;
        look.later_visible = false;
        look.message = UPDATING_NOW_TEXT;
        look.install_enabled = false;
        step.look = shown(look);
        return step;
    }
    step.kind = TickStep::next;
    look.message = forced_countdown_message(remaining, allow_defer_);
    step.look = shown(look);
    // A start at 600 shows 600, asks for 599 next, and reaches apply when 0 is passed in.
    step.next_remaining = remaining - 1;
    return step;
}

// Answers nothing when the last countdown withdrew "Later", so a late click cannot stop it.
std::optional<DeferStep> UpdateFlow::defer(double now) {
    if (!allow_defer_) return std::nullopt;
    deadline_active_ = false;
    // At the default 3600, refresh treats the build as postponed for an hour; from that second on
    // it may start a new countdown.
    deferred_until_ = now + settings_.defer_secs;
    DeferStep step;
    step.look = shown(calm(postponed_for_message(settings_.defer_secs)));
    step.log_line = fmt::sprintf("update: user postponed forced install by %ds", static_cast<int>(settings_.defer_secs));
    return step;
}

BannerLook UpdateFlow::install_now() {
    BannerLook look = look_;
    look.later_visible = false;
    look.install_label = UPDATE_INSTALLING_LABEL;
    look.install_enabled = false;
    look.message = INSTALLING_UPDATE_TEXT;
    return shown(look);
}

// Lets one push through at a time; a second one gets false until the flag is cleared because no
// valid build is staged.
bool UpdateFlow::begin_push() {
    if (push_busy_) return false;
    push_busy_ = true;
    return true;
}

PushPrep UpdateFlow::after_push_prep(bool staged_valid) {
    PushPrep prep;
    if (!staged_valid) {
        prep.install = false;
        prep.report = "done";
        prep.log_line = "update: push had nothing to install (already up to date)";
        push_busy_ = false;
        return prep;
    }
    prep.install = true;
    prep.report = "installing";
    // Blocks both refresh and a new forced countdown while the push counts down.
    deadline_active_ = true;
    BannerLook look;
    look.style = BannerStyle::warning;
    look.later_visible = false;
    // Both buttons are hidden: an operator's push can be neither postponed nor started early from
    // the banner.
    look.install_visible = false;
    look.install_label = UPDATE_INSTALL_NOW_LABEL;
    look.message = push_countdown_message(prep.secs);
    prep.look = shown(look);
    return prep;
}

TickStep UpdateFlow::push_tick(bool staged_valid, int remaining) {
    TickStep step;
    if (!staged_valid) {
        // Unlike in forced_tick, the push flag is cleared too, so a later push can begin.
        push_busy_ = false;
        deadline_active_ = false;
        return step;
    }
    BannerLook look = look_;
    if (remaining <= 0) {
        step.kind = TickStep::apply;
        look.message = PUSH_RELOADING_NOW_TEXT;
        step.look = shown(look);
        return step;
    }
    step.kind = TickStep::next;
    look.message = push_countdown_message(remaining);
    step.look = shown(look);
    step.next_remaining = remaining - 1;
    return step;
}

CheckStart UpdateFlow::begin_check(bool frozen, bool staged_newer) {
    CheckStart start;
    if (!frozen) {
        start.kind = CheckStart::from_source;
        start.status = {FROM_SOURCE_TEXT, C_MUT};
        return start;
    }
    // Clears what an earlier failed check may have left, which would otherwise make this check
    // keep its status line.
    check_busy_ = false;
    if (staged_newer) {
        start.kind = CheckStart::finish_now;
        return start;
    }
    start.kind = CheckStart::run;
    start.status = {CHECKING_TEXT, C_MUT};
    // The number ties a watchdog to its check: one started for check 1 is ignored once check 2 has
    // begun.
    start.seq = ++check_seq_;
    check_active_ = true;
    check_phase_seen_ = false;
    return start;
}

std::optional<UpdateStatusLine> UpdateFlow::check_phase(const std::string& phase, const std::string& version) {
    auto line = check_phase_line(phase, version);
    // Only these two phases count as progress; after "checking" alone the watchdog can still
    // report a hang.
    if (phase == "downloading" || phase == "verifying") check_phase_seen_ = true;
    if (phase == "busy") check_busy_ = true;
    return line;
}

std::optional<UpdateStatusLine> UpdateFlow::check_watchdog(int seq) {
    if (seq != check_seq_ || !check_active_ || check_phase_seen_) return std::nullopt;
    // Keeps the message from being given twice. A result that arrives later still goes through
    // finish_check and sets its own status.
    check_active_ = false;
    return UpdateStatusLine{CHECK_HUNG_TEXT, C_DANGER};
}

CheckFinish UpdateFlow::finish_check(const std::optional<std::string>& error,
                                     const std::optional<std::string>& staged_version, const std::string& app_version) {
    check_active_ = false;
    CheckFinish finish;
    // An error comes first, even after a busy phase, so a failure is not hidden behind the busy
    // line.
    if (error) {
        finish.status = {CHECK_FAILED_TEXT, C_DANGER};
        return finish;
    }
    // The line from the busy phase stays, since this check has no result of its own to show, and a
    // staged version is not offered here.
    if (check_busy_) {
        check_busy_ = false;
        finish.keep_status = true;
        return finish;
    }
    if (staged_version) {
        finish.status = {update_ready_click_line(*staged_version), C_OK};
        finish.install_version = staged_version;
        return finish;
    }
    finish.status = {latest_version_line(app_version), C_MUT};
    return finish;
}

}  // namespace lumvale
