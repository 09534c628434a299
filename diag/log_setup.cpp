/*
 * Fixes the process's log folder, role and file once, puts the encrypted file handler on the
 * logger and chains a terminate handler that logs uncaught failures. start_log drives the rest in
 * order: the paths come first because the handler's options need them, and the hook comes last,
 * when there is a logger to write to. Failures to derive the key or create the handler are
 * swallowed so that start-up goes on.
 */
#include "diag/log_setup.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define LUMVALE_HAVE_BACKTRACE 1
#endif

#include "diag/console_level.h"
#include "diag/log_cipher.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

fs::path g_diag_dir;
std::string g_diag_role;
fs::path g_log_path;
std::terminate_handler g_previous_terminate = nullptr;

// The calling thread's stack. In a terminate handler reached by an uncaught
// throw the stack was not unwound, so it still shows where the throw happened.
std::string stack_text() {
#ifdef LUMVALE_HAVE_BACKTRACE
    // At most 64 frames are kept; a deeper stack loses its outermost ones.
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return "";
    std::string text = "stack (innermost first):";
    for (int i = 0; i < count; ++i) {
        text += "\n  ";
        text += symbols[i];
    }
    // The array and its strings are one allocation, so a single free suffices, after the text has
    // been copied.
    std::free(symbols);
    return text;
#else
    return "";
#endif
}

}  // namespace

// Read-only views of the variables above: other code sees the values start_log assigns but cannot
// change them through these names.
const fs::path& DIAG_DIR = g_diag_dir;
const std::string& DIAG_ROLE = g_diag_role;
const fs::path& LOG_PATH = g_log_path;

Logger& _make_logger(const EnvelopeHandler::Options& options, bool frozen, Logger& logger) {
    // Held across both the check and the adding, so two callers cannot each find no file handler
    // and add one.
    static std::mutex setup_mutex;
    std::lock_guard<std::mutex> lock(setup_mutex);
    for (const auto& h : logger.handlers()) {
        if (std::dynamic_pointer_cast<EnvelopeHandler>(h)) return logger;
    }
    try {
        auto file = std::make_shared<EnvelopeHandler>(options);
        file->level = LogLevel::Debug;
        logger.add_handler(file);
    } catch (...) {
        // no log file for this process; everything else runs normally
    }
    // Existing console handlers go even if the file handler failed; a development run then gets
    // exactly one new one, at the environment's level.
    for (const auto& h : logger.handlers()) {
        if (std::dynamic_pointer_cast<StderrHandler>(h)) logger.remove_handler(h);
    }
    if (!frozen) {
        auto console = std::make_shared<StderrHandler>();
        console->level = console_level_from_env(LogLevel::Debug);
        logger.add_handler(console);
    }
    return logger;
}

void _diag_excepthook() noexcept {
    // The function is noexcept, so an exception escaping from the logging would call terminate
    // again before the previous handler had run.
    try {
        std::string failure = Logger::current_failure_text();
        if (failure.empty()) failure = "terminate called without an active exception";
        std::string stack = stack_text();
        if (!stack.empty()) failure += "\n" + stack;
        log.log_with_trace(LogLevel::Error, failure, "UNCAUGHT EXCEPTION");
    } catch (...) {
    }
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there is no previous handler or it returns; a terminate handler must not
    // return.
    std::abort();
}

void install_diag_excepthook() {
    std::terminate_handler previous = std::set_terminate(_diag_excepthook);
    // On a second installation the handler found is this hook itself; storing it would make the
    // hook call itself without end.
    if (previous != _diag_excepthook) g_previous_terminate = previous;
}

void start_log(const std::vector<std::string>& args, bool frozen, const fs::path& home) {
    static std::once_flag once;
    std::call_once(once, [&] {
        g_diag_dir = _diag_dir(home);
        g_diag_role = _diag_role(args);
        g_log_path = g_diag_dir / log_file_name(g_diag_role);
        try {
            // Called for its effect: the key is derived now and not at the first entry.
            log_fallback_key();
        } catch (...) {
            // entries fall back to plain text; logging must not stop start-up
        }
        EnvelopeHandler::Options options{.path = g_log_path,
                                         .app_conf = home / ".lumvale-app.json"};
        _make_logger(options, frozen);
        install_diag_excepthook();
    });
}

}  // namespace lumvale
