// One run per name per request. The tray starts a thread for every name of
// an operator's request, so "disk,disk,disk" would run the same check and
// send the same report three times; a request holds up to 200 characters,
// which is some forty copies. The gate lets a name through when no run of
// it is under way and none started within the last `window` seconds (the
// names of one request all start within the same moment; requests come at
// most once per sync pass).
//
// Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"

namespace lumvale {

inline constexpr double DIAG_CHECK_REPEAT_WINDOW = 10;

class DiagCheckGate {
public:
    // The system clock when `clock` is null; it must outlive the gate.
    explicit DiagCheckGate(const Clock* clock = nullptr, double window = DIAG_CHECK_REPEAT_WINDOW);

    // True when `name` may run now; it then counts as under way until finish().
    bool admit(const std::string& name);
    void finish(const std::string& name);

private:
    const Clock& clock_;
    double window_;
    std::mutex mutex_;
    std::set<std::string> running_;
    std::map<std::string, double> started_;
};

// `run` (run_diag_check when empty) behind the gate, keyed by the trimmed
// name. A name held back leaves a DEBUG line and nothing else. Never throws.
std::function<void(const std::string& name)> gated_diag_check_runner(
    std::shared_ptr<DiagCheckGate> gate, std::function<bool(const std::string& name)> run = {});

}  // namespace lumvale
