/*
 * Tallies progress events and draws the count as a status line, from the plan event on. Threads
 * may report at once, so take and the destructor lock the same mutex. While last_drawn_ is
 * negative nothing has been drawn, and the destructor leaves the line alone.
 */
#include "engine/terminal_progress.h"

#include <chrono>

#include "engine/console.h"

namespace lumvale {

namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TerminalProgress::TerminalProgress() : TerminalProgress(set_status_line, steady_seconds) {}

TerminalProgress::TerminalProgress(Draw draw, Now now) : draw_(std::move(draw)), now_(std::move(now)) {}

TerminalProgress::~TerminalProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_drawn_ >= 0) draw_("");
}

ProgressCallback TerminalProgress::callback() {
    return [this](const nlohmann::json& event) { take(event); };
}

void TerminalProgress::take(const nlohmann::json& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = now_();
    const bool plan = event.is_object() && event.value("phase", "") == "plan";
    if (plan) {
        started_ = now;
        planned_ = true;
    }
    if (!planned_) return;  // nothing to count yet
    tally_.add(event);
    const ProgressCount& count = tally_.count();
    const bool last = count.files_total > 0 && count.files_done == count.files_total;
    // After a draw at 100.0, an event at 100.05 is skipped and one at 100.11 drawn. Skipped events
    // are already in the tally, so no count is lost.
    if (!plan && !last && last_drawn_ >= 0 && now - last_drawn_ < REDRAW_EVERY) return;
    draw_(progress_line(count, now - started_));
    last_drawn_ = now;
}

}  // namespace lumvale
