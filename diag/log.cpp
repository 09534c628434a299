/*
 * Passes each log entry to the handlers and puts the exception being handled into words.
 * Logger::emit completes the record first, then takes the lock and offers it to each handler in
 * turn. The same mutex guards the handler list and stays held while handlers run, so a handler
 * must not log to or change the logger that is calling it. The process's logger is built on first
 * use and starts with the standard error handler.
 */
#include "diag/log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

#include "base/quote.h"
#include "diag/console_level.h"

namespace lumvale {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "INFO";
}

LogLevel parse_level(const std::string& name, LogLevel fallback) {
    std::string up = name;
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for bytes from 0x80 up.
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
    for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error,
                       LogLevel::Critical}) {
        // Only the whole name matches: "warning" gives Warning, while "warn" gives the fallback.
        if (up == level_name(l)) return l;
    }
    return fallback;
}

void StderrHandler::emit(const LogRecord& record) {
    std::string line = fmt::format("{:<5} {}\n", level_name(record.level), record.message);
    if (!record.trace.empty()) line += record.trace + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void Logger::clear_handlers() {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.clear();
}

// Returns a copy, so the caller can walk it without the lock, and its shared pointers keep the
// handlers alive even if they are removed meanwhile.
std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_;
}

void Logger::emit(LogLevel level, std::string message, std::string trace) {
    // Messages carry names and texts from the server: escaping their control
    // characters keeps each entry one line that no name can forge.
    LogRecord record{level, escape_controls(message), std::move(trace),
                     std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()};
    // The time was taken before this wait, so entries of competing threads can be written in an
    // order slightly different from their stamps.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& h : handlers_) {
        // The threshold is inclusive: a handler at Warning (30) skips Info (20) and receives
        // Warning.
        if (static_cast<int>(level) < static_cast<int>(h->level)) continue;
        try {
            // Guarded one handler at a time, so that a failure in one does not keep the entry from
            // those after it.
            h->emit(record);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--- logging error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "--- logging error\n");
        }
    }
}

std::string Logger::current_failure_text() {
    std::exception_ptr p = std::current_exception();
    if (!p) return "";
    std::string type = "unknown";
    if (auto* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        // type takes its own copy before the demangled name, which the library allocated with
        // malloc, is freed. If demangling fails, the raw name is used.
        type = status == 0 && name ? name : t->name();
        std::free(name);
    }
    try {
        // An exception_ptr gives no access to its object, so it is thrown again and caught right
        // here to reach what().
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        // The text may hold a server's words; the stack lines that callers
        // append after it are the only line breaks a trace should have.
        return type + ": " + escape_controls(e.what());
    } catch (...) {
        return type;
    }
}

std::string Logger::current_failure_message() {
    std::exception_ptr p = std::current_exception();
    if (!p) return "";
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return escape_controls(e.what());
    } catch (...) {
        return "an unknown failure";
    }
}

Logger& process_logger() {
    // A local static is initialised once even when threads race for it, and on first use, so other
    // static initialisers can already log.
    static Logger* logger = [] {
        auto* l = new Logger();  // never destroyed: threads may log during exit
        auto h = std::make_shared<StderrHandler>();
        h->level = console_level_from_env(LogLevel::Warning);
        l->add_handler(h);
        return l;
    }();
    return *logger;
}

}  // namespace lumvale
