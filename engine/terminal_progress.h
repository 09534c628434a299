// The progress line of a pass on a terminal: counts the pass's progress
// events (progress_line.h) and redraws the line at most ten times a second,
// and at once when the plan arrives or the last action is done. The line is
// cleared when the object goes.
//
//   TerminalProgress shown;
//   options.progress = shown.callback();
//   do_sync(store, options);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/executor.h"
#include "engine/progress_line.h"

namespace lumvale {

class TerminalProgress {
public:
    using Draw = std::function<void(const std::string& line)>;
    using Now = std::function<double()>;  // seconds on a steady clock

    // Draws with set_status_line (console.h) on the steady clock by default.
    TerminalProgress();
    TerminalProgress(Draw draw, Now now);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // The callback for SyncOptions::progress; valid while this object lives.
    // Thread-safe.
    ProgressCallback callback();

    static constexpr double REDRAW_EVERY = 0.1;  // seconds

private:
    void take(const nlohmann::json& event);

    Draw draw_;
    Now now_;
    std::mutex mutex_;
    ProgressTally tally_;
    bool planned_ = false;
    double started_ = 0;
    double last_drawn_ = -1;  // never drawn
};

}  // namespace lumvale
