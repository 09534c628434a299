/*
 * Decides whether a named check may start, and wraps a runner in that decision. The wrapper calls
 * admit(), runs the check, then calls finish(); the names under way and their start times are
 * shared between threads under one mutex.
 */
#include "diagnostics/diag_check_gate.h"

#include "base/quote.h"
#include "diag/log.h"
#include "diagnostics/run_diag_check.h"

namespace lumvale {

DiagCheckGate::DiagCheckGate(const Clock* clock, double window)
    : clock_(clock ? *clock : system_clock()), window_(window) {}

bool DiagCheckGate::admit(const std::string& name) {
    const double now = clock_.monotonic();
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.count(name)) return false;
    const auto it = started_.find(name);
    // With a window of 10, a start at 100 blocks the name at 109.9 and frees it at 110.
    if (it != started_.end() && now - it->second < window_) return false;
    // Forget old starts, so the map stays as small as one request.
    for (auto s = started_.begin(); s != started_.end();) {
        // Dropping the start of a check still under way is harmless, as running_ goes on blocking
        // it.
        s = now - s->second >= window_ ? started_.erase(s) : std::next(s);
    }
    running_.insert(name);
    started_[name] = now;
    return true;
}

void DiagCheckGate::finish(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The start time stays, so a quick check cannot repeat within the window.
    running_.erase(name);
}

std::function<void(const std::string& name)> gated_diag_check_runner(
    std::shared_ptr<DiagCheckGate> gate, std::function<bool(const std::string& name)> run) {
    if (!run) run = [](const std::string& name) { return run_diag_check(name); };
    return [gate = std::move(gate), run = std::move(run)](const std::string& name) {
        try {
            const std::string key = trimmed_check_name(name);
            if (!gate->admit(key)) {
                log.debug("remote diag: %s already asked for in this request; run once", quote_text(key));
                return;
            }
            try {
                // A failure is swallowed here so that finish() is still reached; otherwise the
                // name would stay blocked.
                run(name);
            } catch (...) {
            }
            gate->finish(key);
        } catch (...) {
        }
    };
}

}  // namespace lumvale
