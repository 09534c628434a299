#include "diagnostics/run_diag_check.h"

#include <exception>

#include "base/quote.h"
#include "diag/log.h"
#include "diagnostics/send_diagnostics.h"

namespace lumvale {

namespace {

// The result goes into the entry's trace, which the log writes on the lines
// after the message: it stands out as a block there. Each line is escaped
// like a message, so an event text cannot forge further entries.
std::string escaped_lines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        out += escape_controls(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::string trimmed_check_name(const std::string& name) {
    const char* ws = " \t\r\n\f\v";
    const auto first = name.find_first_not_of(ws);
    if (first == std::string::npos) return "";
    return name.substr(first, name.find_last_not_of(ws) - first + 1);
}

std::string diag_check_result(const DiagCheck& check, const DiagCheckEnv& env) {
    try {
        return check.run(env);
    } catch (const std::exception& e) {
        return "check " + quote_text(check.name) + " raised: " + quote_text(e.what());
    } catch (...) {
        return "check " + quote_text(check.name) + " raised: " + quote_text("an unknown failure");
    }
}

bool run_diag_check(const std::string& name, const DiagCheckRun& run) {
    try {
        const std::string wanted = trimmed_check_name(name);
        const DiagCheck* check = find_diag_check(wanted);
        if (!check) {
            log.error("remote diag: unknown/blocked check %s (allowed: %s)", quote_text(name), allowed_checks_text());
            return false;
        }
        const std::string result = diag_check_result(*check, run.env);
        log.log_with_trace(LogLevel::Error, escaped_lines(result), "REQDIAG[%s] result:", check->name);
        const std::string reason = diag_check_reason(check->name);
        return run.send ? run.send(reason) : send_diagnostics(reason);
    } catch (...) {
        return false;
    }
}

bool run_diag_check(const std::string& name) {
    return run_diag_check(name, DiagCheckRun{.env = process_diag_check_env()});
}

}  // namespace lumvale
