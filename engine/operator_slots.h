// Process-wide slots the sync engine fills for other threads of the same
// process (the tray agent reads and clears them): the operator's pending
// diagnostic request and the last sync self-check report. A write replaces
// the whole value.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lumvale {

class TextSlot {
public:
    void set(std::string value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<std::string> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // The value, leaving the slot empty.
    std::optional<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto v = std::move(value_);
        value_.reset();
        return v;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

// The operator's request from the last ping, cut to 200 characters.
inline TextSlot REQUESTED_DIAG;
// The last SELFCHECK report of a pass.
inline TextSlot LAST_SELFCHECK;

}  // namespace lumvale
