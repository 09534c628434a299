/*
 * Connects the window's update actions to the functions of the update core. Each action is a small
 * lambda that forwards its call and adapts the result where the two sides differ, such as a
 * returned message that becomes an exception. The policy is translated separately, from settings
 * the caller passes in.
 */
#include "app/core_update_actions.h"

#include <stdexcept>

#include "app/update_hooks.h"
#include "diagnostics/send_diagnostics.h"
#include "update/update_check.h"

namespace lumvale {

std::shared_ptr<UpdateActions> core_update_actions() {
    auto actions = std::make_shared<UpdateActions>();
    // Looked up again on each call, so a build staged later is noticed. Without a version there is
    // nothing staged, and the time is not asked for.
    actions->staged = []() -> std::optional<StagedInfo> {
        auto version = staged_update_version();
        if (!version) return std::nullopt;
        StagedInfo info{*version, std::nullopt};
        // A marker without its time counts as staged just now.
        if (auto at = staged_update_time(); at && *at > 0) info.staged_at = static_cast<double>(*at);
        return info;
    };
    actions->check_now = [](std::function<void(const std::string&, const std::string&)> phase) {
        // The core returns a message on failure and nothing on success; the window's side gets the
        // failure as a thrown runtime_error.
        if (auto failure = check_for_update_now(phase)) throw std::runtime_error(*failure);
    };
    // The push's preparation is an ordinary check: it stages nothing while
    // automatic updates are off.
    actions->check_for_push = [] { check_for_update(false); };
    actions->apply = [] { return apply_staged_update_now(); };
    actions->report_status = [](const std::string& status) { report_update_status(status); };
    actions->send_report = [](const std::string& reason) { send_diagnostics(reason); };
    return actions;
}

// Copies the settings field by field without checking ranges. The durations become doubles, while
// the countdown stays an int.
UpdatePolicy update_policy_of(const UpdateSettings& s) {
    UpdatePolicy policy;
    policy.force_after_secs = static_cast<double>(s.force_after_secs);
    policy.window_start = s.force_window_start;
    policy.window_end = s.force_window_end;
    policy.countdown_secs = static_cast<int>(s.countdown_secs);
    policy.defer_secs = static_cast<double>(s.defer_secs);
    policy.no_defer_after_secs = static_cast<double>(s.no_defer_after_secs);
    return policy;
}

}  // namespace lumvale
