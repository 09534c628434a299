// The process-wide logger `log` and the never-failing breadcrumb `diag`.
//
//   log.info("sync: start  (root=%s, known files=%d)", root, n);
//
// Messages are printf formats filled by fmt::sprintf and open with a
// lower-case topic. Handlers receive finished records; the encrypted file
// handler plugs in behind the same interface. Thread-safe: handlers are
// called under the logger's lock, so lines never interleave.
#pragma once

#include <fmt/printf.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumvale {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char* level_name(LogLevel level);
// Parses a level name (any case); `fallback` when it is not one.
LogLevel parse_level(const std::string& name, LogLevel fallback);

struct LogRecord {
    LogLevel level;
    std::string message;  // arguments already filled in, control characters escaped
    std::string trace;    // failure text attached to the entry, or ""
    double created;       // epoch seconds
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // Must not throw; a handler that fails reports on stderr itself.
    virtual void emit(const LogRecord& record) = 0;
    LogLevel level = LogLevel::Debug;
};

// Plain "LEVEL    message" lines on standard error.
class StderrHandler : public LogHandler {
public:
    void emit(const LogRecord& record) override;
};

class Logger {
public:
    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const std::shared_ptr<LogHandler>& handler);
    void clear_handlers();
    std::vector<std::shared_ptr<LogHandler>> handlers() const;

    template <class... A>
    void debug(const char* format, const A&... args) { write(LogLevel::Debug, "", format, args...); }
    template <class... A>
    void info(const char* format, const A&... args) { write(LogLevel::Info, "", format, args...); }
    template <class... A>
    void warning(const char* format, const A&... args) { write(LogLevel::Warning, "", format, args...); }
    template <class... A>
    void error(const char* format, const A&... args) { write(LogLevel::Error, "", format, args...); }
    template <class... A>
    void critical(const char* format, const A&... args) { write(LogLevel::Critical, "", format, args...); }
    // An ERROR entry with the failure being handled attached as its trace.
    template <class... A>
    void exception(const char* format, const A&... args) {
        write(LogLevel::Error, current_failure_text(), format, args...);
    }
    // Any level, with an explicit trace.
    template <class... A>
    void log_with_trace(LogLevel level, const std::string& trace, const char* format, const A&... args) {
        write(level, trace, format, args...);
    }

    void emit(LogLevel level, std::string message, std::string trace = "");

    // The type and text of the exception being handled, "" outside a
    // handler; the text's control characters escaped.
    static std::string current_failure_text();
    // The text alone, for people rather than the log: "" outside a handler,
    // "an unknown failure" for one that carries no text.
    static std::string current_failure_message();

private:
    template <class... A>
    void write(LogLevel level, const std::string& trace, const char* format, const A&... args) {
        std::string message;
        try {
            message = sizeof...(A) == 0 ? std::string(format) : fmt::sprintf(format, args...);
        } catch (const std::exception& e) {
            message = std::string(format) + " (message arguments did not fit: " + e.what() + ")";
        }
        emit(level, std::move(message), trace);
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// The process's logger "lumvale". Starts with a StderrHandler whose level
// comes from LUMVALE_LOG_LEVEL (default WARNING), so console programs stay quiet.
Logger& process_logger();
inline Logger& log = process_logger();

// Breadcrumb: an INFO entry that never fails, whatever goes wrong inside.
template <class... A>
void diag(const char* format, const A&... args) noexcept {
    try {
        log.info(format, args...);
    } catch (...) {
    }
}

}  // namespace lumvale
