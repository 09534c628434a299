/*
 * Collects facts about the build, the machine and the command line into text lines, then logs them
 * one entry at a time. Building the lines and logging them are separate steps, so the list can be
 * compared with what was logged. On Windows the logging step also raises the stream limit before
 * it reads the handle count.
 */
#include "diagnostics/environment_banner.h"

#include <fmt/format.h>

#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

#include "app/conf/build_settings.h"
#include "base/quote.h"
#include "diag/log.h"
#include "diagnostics/handle_pressure.h"
#include "platform/process.h"
#include "platform/system_facts.h"

namespace lumvale {

namespace {

// Each line break becomes one space, so a value cannot split its banner line in two; "a\r\nb" ends
// up with two spaces.
std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return s;
}

std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string runtime_version() {
    std::string text = fmt::format("C++ {}", __cplusplus);
#if defined(__clang__)
    // Clang also defines __GNUC__, so it has to be tested first or a Clang build would be reported
    // as GCC.
    text += fmt::format(", Clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    text += fmt::format(", GCC {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    text += fmt::format(", MSVC {}", _MSC_VER);
#endif
#ifdef __GLIBC__
    text += std::string(", glibc ") + gnu_get_libc_version();
#endif
    return one_line(text);
}

std::vector<std::string> environment_banner(const BannerFacts& facts, bool frozen) {
    return {
        std::string(64, '='),
        fmt::format("Lumenvale {} starting  (role={}, frozen={})", APP_VERSION, facts.role, frozen ? "True" : "False"),
        "platform : " + platform::os_description(),
        "machine  : " + platform::machine_type(),
        "runtime  : " + runtime_version(),
        "toolkit  : " + (facts.toolkit.empty() ? std::string("?") : one_line(facts.toolkit)),
        "executable: " + platform::current_executable().string(),
        "argv     : " + list_text(facts.args),
        "log file : " + facts.log_path,
    };
}

void _log_environment(const BannerFacts& facts, bool frozen) {
    try {
        // The line is passed as an argument, not as the format, so a percent sign in a path is
        // printed as it stands.
        for (const auto& line : environment_banner(facts, frozen)) log.info("%s", line);
#ifdef _WIN32
        auto limit = _raise_windows_fd_limit();
        auto handles = _win_handle_count();
        log.info("win fd ceiling raised to: %s", limit ? std::to_string(*limit) : "None");
        log.info("win open handles at start: %s", handles ? std::to_string(*handles) : "None");
#endif
    } catch (...) {
    }
}

}  // namespace lumvale
