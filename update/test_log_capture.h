// Tests only: collects what the process logger writes while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diag/log.h"

namespace lumvale::testing {

// Registers a handler with the process-wide `log` for its own lifetime, so it sees lines from any
// code that logs meanwhile. Not copyable: a copy's destructor would remove the handler the
// original still relies on.
class LogCapture {
public:
    LogCapture() : handler_(std::make_shared<Handler>()) { log.add_handler(handler_); }
    ~LogCapture() { log.remove_handler(handler_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL message" lines so far.
    std::vector<std::string> lines() const {
        // Returns a copy made under the lock, so callers can walk it while other threads keep
        // logging.
        std::lock_guard<std::mutex> g(handler_->mutex);
        return handler_->lines;
    }
    // Matches a whole line, level included; use text() to search for a part.
    bool has(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    struct Handler : LogHandler {
        void emit(const LogRecord& r) override {
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(std::string(level_name(r.level)) + " " + r.message);
        }
        // Mutable so that it can also be locked through a const Handler.
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Handler> handler_;
};

}  // namespace lumvale::testing
